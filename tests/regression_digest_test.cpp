// Regression digests: both programs run as a user runs them, on small crops
// in every configuration, and the SHA-256 of the stream written and of the
// image decoded from it checked against digests taken from a build that
// matches the conformance vectors. Any change that alters one byte of a
// stream or of a decoded image fails here; a change meant to do so must
// replace the digests it changes (the failure message prints the new line).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/cli_run.h"
#include "tests/support/sha256.h"

namespace rux_test {
namespace {

const fs::path data_dir = fs::path(RUX_SOURCE_DIR) / "tests" / "data";

// Inputs: a fixture under tests/data, or one of the raw files derived below.
const char* const raw_y_input = "camera48x40.y";       // the samples of encoder/camera48x40.pgm
const char* const raw_yuv_input = "chelsea33x29.yuv";  // a 33x29 corner of encoder/chelsea48x40.ppm

struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::string samples;
};

// Reads the binary PNM fixtures (no comments, maxval 255).
Pnm read_pnm(const fs::path& path) {
  const std::string bytes = read_file(path);
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  Pnm p;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  p.channels = magic == "P6" ? 3 : 1;
  p.samples = bytes.substr(size_t(in.tellg()));
  EXPECT_EQ(p.samples.size(), size_t(p.width) * size_t(p.height) * size_t(p.channels)) << path;
  return p;
}

// Raw YUV 4:2:0 of the top-left w x h pixels of a colour image: a plain
// integer conversion (not the codec's), chroma averaged over each 2x2 block
// present in the image, so odd sizes have partial blocks.
std::string raw_yuv_from(const Pnm& rgb, int w, int h) {
  auto at = [&](int x, int y, int c) { return int(uint8_t(rgb.samples[(size_t(y) * rgb.width + x) * 3 + c])); };
  std::string y_plane, cb_plane, cr_plane;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      y_plane.push_back(char((77 * at(x, y, 0) + 150 * at(x, y, 1) + 29 * at(x, y, 2) + 128) >> 8));
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      int cb = 0, cr = 0, n = 0;
      for (int yy = y; yy < y + 2 && yy < h; ++yy)
        for (int xx = x; xx < x + 2 && xx < w; ++xx, ++n) {
          const int r = at(xx, yy, 0), g = at(xx, yy, 1), b = at(xx, yy, 2);
          cb += (-43 * r - 85 * g + 128 * b) / 256 + 128;
          cr += (128 * r - 107 * g - 21 * b) / 256 + 128;
        }
      cb_plane.push_back(char(cb / n));
      cr_plane.push_back(char(cr / n));
    }
  return y_plane + cb_plane + cr_plane;
}

// The input file of a case, as a path the program can open.
fs::path prepare_input(const std::string& name, const ScratchDir& dir) {
  if (name == raw_y_input) {
    write_file(dir / name, read_pnm(data_dir / "encoder" / "camera48x40.pgm").samples);
    return dir / name;
  }
  if (name == raw_yuv_input) {
    write_file(dir / name, raw_yuv_from(read_pnm(data_dir / "encoder" / "chelsea48x40.ppm"), 33, 29));
    return dir / name;
  }
  return data_dir / name;
}

struct DigestCase {
  const char* name;
  const char* program;  // RUXR_BIN or RUX_BIN
  const char* input;
  const char* encode_options;
  const char* decode_options;
  const char* stream_sha256;
  const char* decoded_sha256;
};

const char* const ruxr = RUXR_BIN;
const char* const rux = RUX_BIN;

// clang-format off
const DigestCase digest_cases[] = {
    // ruxr, plain compression.
    {"ruxr_grey", ruxr, "encoder/camera48x40.pgm", "", "",
     "d1e440b0e638f9f39e20b3d7e4757924dff6c24c3a5ca62e80beb9a4cafc6212", "b96387af0f3406f9cd5f6cd703112c8b9e55f135c15793637825c81e37050c09"},
    {"ruxr_colour", ruxr, "encoder/chelsea48x40.ppm", "", "",
     "f1cb6949f13e9ad3de0631a2a5df64d5f58e0d71a2840a558edc807a7f71c5b6", "0338ea067573fd3c3a9ca47f9454d5338a1dde6a4803f86c90a717dc69df75af"},
    {"ruxr_colour_128x96", ruxr, "demo/sample.ppm", "", "",
     "7217b348c6be2307baa2de9746fe809bd35e3af8f1c2c4d2ab045802431e98b8", "b987d3762f91c244be51f308767af3f389b80a579cce27ccaa448dc3d3c028af"},
    {"ruxr_colour_full_chroma", ruxr, "encoder/chelsea48x40.ppm", "-ac", "",
     "0b79631f5048f9b81f23c49b9d0ebdf5fb6b404aa617b259c91cf89f03861fd3", "1619ce0a8fbbe19895d2edd3a178b1b41fcee28f964997223aa0ca2205081730"},
    // The same samples as ruxr_grey, read raw: the same stream and image.
    {"ruxr_raw_y", ruxr, raw_y_input, "-y 48 40", "",
     "d1e440b0e638f9f39e20b3d7e4757924dff6c24c3a5ca62e80beb9a4cafc6212", "b96387af0f3406f9cd5f6cd703112c8b9e55f135c15793637825c81e37050c09"},
    {"ruxr_raw_yuv_odd_size", ruxr, raw_yuv_input, "-yuv 33 29", "",
     "513c41743c2d2707e76b714c17f58a7a37578850736926c94231ac644f17efee", "0b319ca7f603da069bb80eff536d9e9040818fe9a2d65fcd5f3e04f28f30a3b5"},
    {"ruxr_grey_odd_size", ruxr, "encoder/coins33x29.pgm", "", "",
     "3f198147ac3df4e471e2896fd756b1156b661f625613fd557df30d670b838c2a", "11f5ce03075a4ae44cfa2006bb2e4bc78c140d307324828a3d61aff22f24e6a2"},
    {"ruxr_q0", ruxr, "encoder/chelsea48x40.ppm", "-q 0", "",
     "68a0e7c572fb9a9a738071d0e0bcc8a9344308c048f513bc26082be1f8d4007b", "f917b731544a02e5328c9b175fcf971336a71062c551e7f6322a343d681c6988"},
    {"ruxr_q100", ruxr, "encoder/chelsea48x40.ppm", "-q 100", "",
     "c17829553f802b1bb7a46e44c1129ac7811bd360d82589dab76ac7bd15eaa5d5", "5df704df545ddd3221861bac20e5cf7c25d1ef8b718aa7f17142df0359b8b607"},
    {"ruxr_chroma_quality", ruxr, "encoder/chelsea48x40.ppm", "-q 70 -qc 70", "",
     "4b79170a632cc2e70620d18067483207232c2d1f46e5a6889a6c4c28a60e4ad5", "c458093248fddfb32ce25d447b359292da3a0fd043776f97aa1ae63c3b02f3b1"},
    {"ruxr_plc0_weakest", ruxr, "encoder/camera48x40.pgm", "-plc 0", "",
     "ea0d16ab5e033974eaa6ea70f35ee6b75502701847fa83c947e5f8ecec9c6c68", "79ecb54cbb81a9f9431e4236871c7ce90a4e4ca0b9c3bdfcedc04148cdb5523b"},
    {"ruxr_plc9999", ruxr, "encoder/camera48x40.pgm", "-plc 9999", "",
     "a9ac05d18a7d918d99740a3b8552262f8a4d08292954f6f4d2d625840dd8abf5", "62a6154d56b468060e4a652c1fed98cfa240ccf6a1d7eb1f340179aeef476a7d"},
    {"ruxr_peq0", ruxr, "encoder/chelsea48x40.ppm", "-peq 0", "",
     "01cd4dcd313e133a456e4b4e5ea8593de783f11efcaae6672845b7698e92d862", "1db22e384e26b96deeb60790a706c1e8b662d8b778493493daab34d47e2ccb43"},
    {"ruxr_peq100", ruxr, "encoder/chelsea48x40.ppm", "-peq 100", "",
     "cb2f8e543fa92f1453b1fd2047b70fd12a002de09cf52a8a49d7a35e1ce34a14", "50b57167802304d0e1c62160188d5d199e1f9d2a8e079c8cd3d9751374a1ceb1"},
    // ruxr, orientation search; decoding runs the restoration filter.
    {"ruxr_ov_grey", ruxr, "encoder/camera32.pgm", "-ov", "",
     "ce6d6ade9648b327648414d4c1b16d808dc864c66b7cf14110f614d7e724f871", "21b0c88ca4c3649b8c8c713f5f1d2b2b91d7e8ee4438285598cd12351a8ca357"},
    {"ruxr_ov_colour", ruxr, "encoder/astronaut32.ppm", "-ov", "",
     "9cd239b547d6df8e971395e261085009d68a3040f76628ec520d51790a9c9043", "0a078403b111f7e0f5295e3dc49db415abdbebb2fdc9dd7e5e18362b0688e6ad"},
    {"ruxr_or_grey", ruxr, "encoder/camera32.pgm", "-or", "",
     "d56740bc230156c6a83ec51030f9650461333da192eb0d9e74482e32fc5e283c", "bf5820798af4f640d37c0c5ebfc2380df60754d8e28d2795dcd4d60868e02fca"},
    {"ruxr_or_colour", ruxr, "encoder/astronaut32.ppm", "-or", "",
     "f63d4214d837d2432a96c8f5749fedbbd1fde56e2f2ef83e7f4d35042c4c059d", "93ff63286faeea040f1baf3dabeb7668a7bfa484a6e7c2e7a9fcaa7178764e5a"},
    {"ruxr_or_colour_full_chroma", ruxr, "encoder/astronaut32.ppm", "-or -ac", "",
     "31e1f58be1fca17c615658c0ebbb8a4b96af658bf0d61bfe7f2d22186a7c4499", "5bbe3c336fef7f9e89954b8835bd986be9069759673a393f3cfe8bf2d2b83bce"},
    // ruxr, decoding options (the streams are those of the plain cases above).
    {"ruxr_decode_alternate_filter", ruxr, "encoder/chelsea48x40.ppm", "", "-ad",
     "f1cb6949f13e9ad3de0631a2a5df64d5f58e0d71a2840a558edc807a7f71c5b6", "37fc7f0afe1614037b14b43a0d41ea2c5b7412017cefc7b2e44f5f9104c34f22"},
    {"ruxr_decode_alternate_filter_grey", ruxr, "encoder/camera48x40.pgm", "", "-ad",
     "d1e440b0e638f9f39e20b3d7e4757924dff6c24c3a5ca62e80beb9a4cafc6212", "ab0bd6902dc2b4efa19ad0d827abc7abd9dc7426d3f94739a1c740cf55cc3110"},
    // An optimised stream is restored whatever the options say: same image as ruxr_ov_colour.
    {"ruxr_decode_ov_ignores_alternate_filter", ruxr, "encoder/astronaut32.ppm", "-ov", "-ad",
     "9cd239b547d6df8e971395e261085009d68a3040f76628ec520d51790a9c9043", "0a078403b111f7e0f5295e3dc49db415abdbebb2fdc9dd7e5e18362b0688e6ad"},
    {"ruxr_decode_raw_yuv", ruxr, "encoder/chelsea48x40.ppm", "", "-yuv",
     "f1cb6949f13e9ad3de0631a2a5df64d5f58e0d71a2840a558edc807a7f71c5b6", "1f49ef8de851fa37714fed6e60f9238ea8f7a7c5b696e0187b8c735f9d22bc2d"},
    {"ruxr_decode_raw_y", ruxr, "encoder/coins33x29.pgm", "", "-yuv",
     "3f198147ac3df4e471e2896fd756b1156b661f625613fd557df30d670b838c2a", "bc6f83d9161966ad5d9b498a1e477bb6213cf3d791f3cbf6bab949e53ae048bb"},
    // rux. On these crops the basic encoder makes the same decisions as the
    // full one for the default, -ac+ and -plc 0 runs: the decoded images
    // equal those of the matching ruxr cases, only the syntax differs.
    {"rux_grey_odd_size", rux, "encoder/coins33x29.pgm", "", "",
     "dc4b33c2ae619f85aab5edddff9cb4cd633691d39d60fbc4de584b3690785a1b", "11f5ce03075a4ae44cfa2006bb2e4bc78c140d307324828a3d61aff22f24e6a2"},
    {"rux_colour", rux, "encoder/chelsea48x40.ppm", "", "",
     "82322c8f24d5e878d7ed9e758edef1012d2ddf0880345bd74a4551474ea23315", "0338ea067573fd3c3a9ca47f9454d5338a1dde6a4803f86c90a717dc69df75af"},
    {"rux_q50_full_chroma", rux, "encoder/chelsea48x40.ppm", "-q 50", "",
     "4e4a78915bda5e53fa3ac193ada2dbed414228558e72447dcc0743c4b0353b91", "8a5412cb197bb1dd77e4ef83a0bf7e8d83dd1127bfe01406aa8aee1d13149f46"},
    {"rux_q70_forced_subsampled", rux, "encoder/chelsea48x40.ppm", "-q 70 -ac-", "",
     "a15935442f97a6e0ced9f402c7e2335379c9a0aa71d0e1929c4ee4e1d047a066", "3194891399f949050e8e5b7615b51e9df24b06f4b1221a996eecdbc0973b7ef5"},
    {"rux_forced_full_chroma", rux, "encoder/chelsea48x40.ppm", "-ac+", "",
     "b3eec35bca5b86bf46355ad40b82a248689148e92f40993fe72f3eb714ded1bd", "1619ce0a8fbbe19895d2edd3a178b1b41fcee28f964997223aa0ca2205081730"},
    {"rux_plc0_weakest", rux, "encoder/camera48x40.pgm", "-plc 0", "",
     "4de5dbbb8a66c3a49e417734a47b0333493acfc0290e4ab2a9702ee809562758", "79ecb54cbb81a9f9431e4236871c7ce90a4e4ca0b9c3bdfcedc04148cdb5523b"},
};
// clang-format on

std::string command_line(const DigestCase& c, const char* command, const std::string& options) {
  std::string line = fs::path(c.program).filename().string() + " " + command;
  if (!options.empty()) line += " " + options;
  return line;
}

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class RegressionDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(RegressionDigest, StreamAndDecodedImageKeepTheirDigests) {
  const DigestCase& c = GetParam();
  ScratchDir dir;
  const fs::path input = prepare_input(c.input, dir);

  std::vector<std::string> args = {"c"};
  for (const std::string& w : words(c.encode_options)) args.push_back(w);
  args.insert(args.end(), {input.string(), "stream"});
  const RunResult enc = run_program(dir.path(), c.program, args);
  ASSERT_EQ(enc.status, 0) << command_line(c, "c", c.encode_options) << ": " << enc.out << enc.err;
  EXPECT_EQ(enc.out, "");

  args = {"d"};
  for (const std::string& w : words(c.decode_options)) args.push_back(w);
  args.insert(args.end(), {"stream", "decoded"});
  const RunResult dec = run_program(dir.path(), c.program, args);
  ASSERT_EQ(dec.status, 0) << command_line(c, "d", c.decode_options) << ": " << dec.out << dec.err;
  EXPECT_EQ(dec.out, "");

  const std::string stream_sha = sha256_hex(read_file(dir / "stream"));
  const std::string decoded_sha = sha256_hex(read_file(dir / "decoded"));
  const std::string update =
      "\n  to accept the change, the case's digests become:\n     \"" + stream_sha + "\", \"" + decoded_sha + "\"},";
  EXPECT_EQ(stream_sha, c.stream_sha256) << "the stream of `" << command_line(c, "c", c.encode_options) << " "
                                         << c.input << "` changed" << update;
  EXPECT_EQ(decoded_sha, c.decoded_sha256)
      << "the image decoded by `" << command_line(c, "d", c.decode_options) << "` from the stream of `"
      << command_line(c, "c", c.encode_options) << " " << c.input << "` changed" << update;
}

INSTANTIATE_TEST_SUITE_P(Configurations, RegressionDigest, ::testing::ValuesIn(digest_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The digest function itself, on the standard test messages (padding into
// one block, into a second block, and a multi-block message).
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace rux_test
