// Compares two PGM or PPM files sample by sample and prints
// "<width>x<height> PSNR <dB> dB" (8-bit peak); used by the demo.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Loads both files whole into memory and reduces them to one quality figure. read_pnm takes the
// kind from the two-byte magic and three numbers from header_number, then copies the raw bytes
// into samples; main requires equal shapes, averages the squared differences and converts the mean
// to decibels. Load and shape failures give status 2 and a message on standard error.
struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> samples;
};

// Reads the next header number, skipping whitespace and comments.
bool header_number(const std::string& d, size_t& i, int& value) {
  for (;;) {
    while (i < d.size() && std::isspace(static_cast<unsigned char>(d[i]))) ++i;
    // The newline stays for the whitespace loop of the next round, so comment lines in a row are
    // all skipped.
    if (i < d.size() && d[i] == '#') {
      while (i < d.size() && d[i] != '\n') ++i;
      continue;
    }
    break;
  }
  if (i >= d.size() || !std::isdigit(static_cast<unsigned char>(d[i]))) return false;
  value = 0;
  while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i])) && value < 1000000) value = value * 10 + (d[i++] - '0');
  return true;
}

bool read_pnm(const char* path, Pnm& p) {
  std::ifstream in(path, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.size() < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return false;
  p.channels = d[1] == '5' ? 1 : 3;
  size_t i = 2;
  int maxval = 0;
  if (!header_number(d, i, p.width) || !header_number(d, i, p.height) || !header_number(d, i, maxval)) return false;
  // Steps over the single separator after maxval; skipping more would swallow samples whose value
  // is a whitespace code, such as 10 or 32.
  ++i;
  const size_t n = size_t(p.width) * size_t(p.height) * size_t(p.channels);
  if (d.size() < i + n) return false;
  p.samples.assign(d.begin() + long(i), d.begin() + long(i + n));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Pnm a, b;
  if (argc != 3 || !read_pnm(argv[1], a) || !read_pnm(argv[2], b)) {
    std::fprintf(stderr, "usage: pnm_compare <original.pnm> <decoded.pnm> (PGM or PPM files)\n");
    return 2;
  }
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
    std::fprintf(stderr, "pnm_compare: the images differ in size or kind\n");
    return 2;
  }
  double sum = 0;
  for (size_t k = 0; k < a.samples.size(); ++k) {
    const double e = double(a.samples[k]) - double(b.samples[k]);
    sum += e * e;
  }
  const double mse = a.samples.empty() ? 0 : sum / double(a.samples.size());
  // Identical or empty images would divide by zero below. An mse of 1 gives 48.13 dB.
  if (mse == 0) {
    std::printf("%dx%d PSNR inf dB\n", a.width, a.height);
  } else {
    std::printf("%dx%d PSNR %.2f dB\n", a.width, a.height, 10.0 * std::log10(255.0 * 255.0 / mse));
  }
  return 0;
}
