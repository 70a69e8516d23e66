/*
 * Carries a command-line tool from start-up to its exit status: run_tool installs the signal
 * handlers, calls the body and turns what it throws into a message and status 1. Input is read
 * whole into memory. Regular output goes through a temporary file whose path is kept in temp_slots
 * until the file is renamed or removed, so that the signal handler can delete it. run_batch
 * spreads jobs over threads that share one counter and reports them through a ProgressDisplay. Its
 * batch mutex is taken before the display's own, and that order must stay.
 */
#include "app/tool_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lib/processors.h"
#include "rux/rux.h"

namespace rux {

namespace {

// ---- temporary outputs removed on a fatal signal ----------------------

// Paths of the temporary files being written, for the signal handler: it may
// only read them and call unlink(), so each slot holds a heap copy that is
// never freed while it is registered.
constexpr int max_temp_slots = 1024;
std::atomic<char*> temp_slots[max_temp_slots];

// Claims the first free slot by swapping null for the copy in one atomic step, so two threads
// cannot take the same one. The result goes to unregister_temp, which also accepts -1.
int register_temp(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (copy == nullptr) throw std::bad_alloc();
  for (int i = 0; i < max_temp_slots; ++i) {
    char* expected = nullptr;
    if (temp_slots[i].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return -1;  // more outputs at once than slots: this one is not cleaned on a signal
}

void unregister_temp(int slot) {
  if (slot < 0) return;
  // The slot is emptied before the string is freed; the other order would leave a registered
  // pointer to freed memory.
  char* path = temp_slots[slot].exchange(nullptr);
  std::free(path);
}

extern "C" void remove_temps_and_die(int signal_number) {
  for (auto& slot : temp_slots) {
    char* path = slot.load();
    if (path != nullptr) unlink(path);
  }
  // With the default action restored, raising the signal again ends the process by that signal, so
  // the parent sees an interrupted run and not an ordinary exit status.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

mode_t file_creation_mode() {
  // The mode an ordinary new file gets (0666 less the umask).
  static const mode_t mode = [] {
    // The umask can be read only by setting it, so it is changed for a moment and put straight
    // back. A mask of 022 gives 0666 & ~022 = 0644.
    const mode_t mask = umask(022);
    umask(mask);
    return mode_t(0666 & ~mask);
  }();
  return mode;
}

// Reads errno, so it must run before any other call that could change it.
std::string system_reason() { return std::strerror(errno); }

double seconds_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A single write may accept only part of the bytes, so the loop moves on by the count taken and
// repeats an interrupted call. After false, errno still holds the cause for system_reason.
bool write_all(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

void install_tool_signal_handlers() {
  // Called for its side effect: the umask belongs to the whole process, so it is swapped here,
  // before the body can start threads that create files.
  file_creation_mode();
  std::signal(SIGPIPE, SIG_IGN);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, remove_temps_and_die);
}

// ---- files --------------------------------------------------------------

std::vector<uint8_t> read_input_file(const std::string& path, uint64_t max_bytes) {
  const bool from_stdin = path == "-";
  const int fd = from_stdin ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError("cannot open: " + system_reason());
  // Closes the descriptor on every way out, including a throw, but leaves standard input open.
  struct Closer {
    int fd;
    bool close_it;
    ~Closer() {
      if (close_it) ::close(fd);
    }
  } closer{fd, !from_stdin};
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) throw ToolError("is a directory");
  std::vector<uint8_t> data;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    if (uint64_t(st.st_size) > max_bytes) throw ToolError("file too large");
    data.reserve(size_t(st.st_size));
  }
  uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ToolError("cannot read: " + system_reason());
    }
    if (n == 0) break;
    // A pipe has no size to check beforehand and a file can grow while it is read, so the limit is
    // applied to the running total as well. Exactly max_bytes is still accepted.
    if (data.size() + size_t(n) > max_bytes) throw ToolError("file too large");
    data.insert(data.end(), buffer, buffer + n);
  }
  return data;
}

void check_not_same_file(const std::string& input, const std::string& output) {
  if (output == "-") return;
  struct stat in_stat, out_stat;
  // For "-" the file behind descriptor 0 is compared, so redirecting standard input from the
  // output file is caught too.
  const int in_ok = input == "-" ? fstat(0, &in_stat) : stat(input.c_str(), &in_stat);
  if (in_ok != 0 || stat(output.c_str(), &out_stat) != 0) return;
  if (in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino)
    throw ToolError("input and output are the same file");
}

void write_output_file(const std::string& path, const uint8_t* bytes, size_t size) {
  if (path == "-") {
    if (isatty(1)) throw ToolError("refusing to write binary data to a terminal (redirect standard output)");
    if (!write_all(1, bytes, size)) throw ToolError("cannot write to standard output: " + system_reason());
    return;
  }
  struct stat st;
  std::string target = path;
  // stat follows links, so a link to a device takes the in-place route below, while a link to a
  // regular file goes on to realpath. A path that does not exist yet skips both.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw ToolError("is a directory");
    if (!S_ISREG(st.st_mode)) {
      // A device, pipe or socket (/dev/null, /dev/stdout, a FIFO) is written
      // in place: it cannot be replaced, and must not be.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) throw ToolError("cannot open for writing: " + system_reason());
      const bool terminal = isatty(fd) != 0;
      const bool written = !terminal && write_all(fd, bytes, size);
      const std::string reason = system_reason();
      const bool closed = ::close(fd) == 0;
      if (terminal) throw ToolError("refusing to write binary data to a terminal");
      if (!written || !closed) throw ToolError("cannot write: " + reason);
      return;
    }
    // Through a symbolic link: the file it names is replaced, the link stays.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
      target = resolved;
      std::free(resolved);
    }
  }
  // The temporary file shares the target's folder because rename cannot cross file systems. For
  // "out/a.png" the pattern is "out/.a.png.XXXXXX", and mkstemp replaces the X's.
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";
  // mkstemp writes the chosen name back into its argument, so it needs a writable copy with a
  // terminating zero.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) throw ToolError("cannot create a file beside it: " + system_reason());
  temp = name.data();
  const int slot = register_temp(temp);
  // Takes the reason first, since close and unlink may overwrite errno. It throws every time, so
  // the steps below run only after success.
  const auto fail = [&](const std::string& what) {
    const std::string reason = system_reason();
    ::close(fd);
    ::unlink(temp.c_str());
    unregister_temp(slot);
    throw ToolError(what + ": " + reason);
  };
  // mkstemp creates the file readable and writable by its owner alone; this gives it the
  // permissions of an ordinary new file.
  if (fchmod(fd, file_creation_mode()) != 0) fail("cannot set the file mode");
  if (!write_all(fd, bytes, size)) fail("cannot write");
  // A delayed write error can surface at close. The fail helper is not used from here on, because
  // it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const std::string reason = system_reason();
    ::unlink(temp.c_str());
    unregister_temp(slot);
    throw ToolError("cannot write: " + reason);
  }
  // The rename swaps the file in as one step, so another process opening the target finds either
  // the old content or the complete new one.
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string reason = system_reason();
    ::unlink(temp.c_str());
    unregister_temp(slot);
    throw ToolError("cannot rename the finished file into place: " + reason);
  }
  unregister_temp(slot);
}

std::string file_stem(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  // A leading dot belongs to the name: ".profile" stays whole, while "a.tar.gz" becomes "a.tar".
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

std::string file_extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash is part of a folder name, so "v1.2/data" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- options ------------------------------------------------------------

int64_t parse_integer_option(const std::string& option, const std::string& text, int64_t lo, int64_t hi) {
  const auto bad = [&] {
    return ToolUsageError(option + " expects a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                          ", not '" + text + "'");
  };
  // At most 18 characters keep the value below 10^18, which fits int64_t, so the sum below cannot
  // overflow. Longer text is refused even if leading zeros make the number small.
  if (text.empty() || text.size() > 18) throw bad();
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) throw bad();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') throw bad();
    value = value * 10 + (text[i] - '0');
  }
  if (text[0] == '-') value = -value;
  if (value < lo || value > hi) throw bad();
  return value;
}

ArgumentReader::ArgumentReader(int argc, char** argv) : args_(argv + 1, argv + argc) {}

// Positional arguments are collected on the way to the next option, so positional() is complete
// only once this has returned false. A lone "-" counts as positional, as does everything after
// "--".
bool ArgumentReader::next(std::string& option) {
  while (index_ < args_.size()) {
    const std::string& a = args_[index_++];
    if (options_done_ || a == "-" || a.size() < 2 || a[0] != '-') {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done_ = true;
      continue;
    }
    has_inline_value_ = false;
    current_ = a;
    const size_t eq = a.find('=');
    // Only the two-dash form is split: "--name=V" gives "--name" and "V", and "--name=" gives an
    // empty value, but "-x=V" stays whole as the option name.
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      current_ = a.substr(0, eq);
      inline_value_ = a.substr(eq + 1);
      has_inline_value_ = true;
    }
    option = current_;
    return true;
  }
  option.clear();
  return false;
}

// An inline value is used up by the first call. Otherwise the next argument is taken as it stands,
// even when it begins with a dash.
std::string ArgumentReader::value() {
  if (has_inline_value_) {
    has_inline_value_ = false;
    return inline_value_;
  }
  if (index_ >= args_.size()) throw ToolUsageError(current_ + " needs a value");
  return args_[index_++];
}

// next() accepts "--quiet=1" without complaint, so the code handling a plain switch has to call
// this to refuse the value.
void ArgumentReader::no_value() {
  if (has_inline_value_) throw ToolUsageError(current_ + " takes no value");
}

bool print_help_or_version(const std::string& option, const char* tool, const char* usage) {
  if (option == "-h" || option == "--help") {
    std::fputs(usage, stdout);
    return true;
  }
  if (option == "--version") {
    std::printf("%s\n", tool_version_line(tool).c_str());
    return true;
  }
  return false;
}

// ---- batches ------------------------------------------------------------

bool parse_batch_option(const std::string& option, ArgumentReader& args, BatchOptions& o) {
  if (option == "-j" || option == "--threads") {
    o.threads = int(parse_integer_option(option, args.value(), 0, 1024));
  } else if (option == "--progress") {
    args.no_value();
    o.progress = true;
  } else if (option == "-o" || option == "--output-dir") {
    o.output_dir = args.value();
  } else if (option == "--quiet") {
    args.no_value();
    o.quiet = true;
  } else {
    return false;
  }
  return true;
}

void take_batch_files(const std::vector<std::string>& files, BatchOptions& o) {
  if (!o.output_dir.empty()) {
    if (files.empty()) throw ToolUsageError("no input files");
    o.inputs = files;
    return;
  }
  if (files.size() != 2)
    throw ToolUsageError(files.size() < 2 ? "an INPUT and an OUTPUT are needed"
                                          : "too many files (use -o DIR for several)");
  o.inputs = {files[0]};
  o.output = files[1];
}

void make_output_folder(const std::string& dir) {
  if (is_directory(dir)) return;
  // The second look accepts a folder that another process created between the check and mkdir.
  // Only the last path component is created; a missing parent is an error.
  if (mkdir(dir.c_str(), 0777) != 0 && !is_directory(dir)) throw ToolError(dir + ": cannot create the output folder");
}

std::vector<std::string> batch_clashes(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  std::vector<std::string> clash(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i] == "-") {
      clash[i] = "standard input cannot be one of several inputs";
      continue;
    }
    // Outputs are compared as text, and the search stops at the first earlier match. If inputs 0
    // and 2 both lead to "out/a.png", only input 2 gets a message. Both lists must be equally
    // long.
    for (size_t k = 0; k < i && clash[i].empty(); ++k)
      if (inputs[k] != "-" && outputs[k] == outputs[i])
        clash[i] = "its output " + outputs[i] + " is also the output of " + inputs[k];
  }
  return clash;
}

// With 8 processors and 3 files this gives 3 workers of 8 / 3 = 2 threads each; with 20 files, 8
// workers of one thread. The lower bound of 1 keeps the division valid for an empty batch.
BatchPlan plan_batch(int threads, size_t files) {
  const int processors = resolve_threads(threads);
  const int workers = int(std::max<size_t>(1, std::min<size_t>(size_t(processors), files)));
  return {workers, std::max(1, processors / workers)};
}

// The handlers run from specific to general: std::exception is the base of the other three and
// would take their errors if it came first.
int run_tool(const char* tool, int (*body)(int argc, char** argv), int argc, char** argv) {
  install_tool_signal_handlers();
  try {
    return body(argc, argv);
  } catch (const ToolUsageError& e) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", tool, e.what(), tool);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", tool);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
  }
  return 1;
}

std::string failure_text(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "out of memory";
  return e.what();
}

std::string tool_version_line(const char* tool) {
  char line[200];
  std::snprintf(line, sizeof line, "%s %d.%d.%d (librux %s)", tool, RUX_VERSION_MAJOR, RUX_VERSION_MINOR,
                RUX_VERSION_PATCH, rux_version_string());
  return line;
}

int resolve_threads(int requested) { return requested > 0 ? requested : int(usable_processors()); }

// ---- progress -----------------------------------------------------------

ProgressDisplay::ProgressDisplay(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled), terminal_(isatty(2) != 0), start_(seconds_now()) {}

// Ends the bar's line when work stopped before finish(), so that later text starts on a line of
// its own.
ProgressDisplay::~ProgressDisplay() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (enabled_ && shown_ && terminal_ && !finished_) std::fputc('\n', stderr);
}

namespace {

std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  // Rounds to the nearest second: 3725.4 becomes 3725 and prints as "1:02:05", while 72 prints as
  // "1:12".
  const long s = long(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

// The caller must hold mutex_, as update and finish do.
void ProgressDisplay::draw_locked(double fraction) {
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  last_fraction_ = fraction;
  const double now = seconds_now();
  const double elapsed = now - start_;
  // Scales the elapsed time by the share undone over the share done: 30 s at 0.25 gives 30 * 0.75
  // / 0.25 = 90 s, shown as "1:30 left". Up to 0.001 there is no estimate, which also avoids
  // dividing by zero.
  const std::string left = fraction > 0.001 ? clock_text(elapsed * (1 - fraction) / fraction) + " left" : "";
  const int percent = int(fraction * 100);
  if (terminal_) {
    // Limits the bar to about ten redraws a second. The first draw, the one at 100% and the one
    // after print(), which resets last_draw_ to -1, are not held back.
    if (fraction < 1 && last_draw_ >= 0 && now - last_draw_ < 0.1) return;
    last_draw_ = now;
    constexpr int width = 30;
    const int filled = int(fraction * width);
    const std::string bar = std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.');
    // The padded last field lets a shorter time overwrite what remains of a longer one.
    std::fprintf(stderr, "\r%s [%s] %3d%%  %-14s", label_.c_str(), bar.c_str(), percent,
                 fraction < 1 ? left.c_str() : clock_text(elapsed).c_str());
  } else {
    // A line appears only when a higher tenth is reached: after 0.19 printed "10%", 0.42 prints
    // "40%" and skips 20 and 30.
    const int tenth = int(fraction * 10);
    if (tenth <= last_tenth_) return;
    last_tenth_ = tenth;
    if (fraction < 1) {
      std::fprintf(stderr, "%s: %d%%%s%s\n", label_.c_str(), tenth * 10, left.empty() ? "" : ", ", left.c_str());
    } else {
      std::fprintf(stderr, "%s: 100%%, %s\n", label_.c_str(), clock_text(elapsed).c_str());
    }
  }
  std::fflush(stderr);
  shown_ = true;
}

void ProgressDisplay::update(double fraction) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!finished_) draw_locked(fraction);
}

void ProgressDisplay::finish() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  // The 100% state is drawn here unless the last update already showed it.
  if (!(shown_ && last_fraction_ >= 1.0)) draw_locked(1.0);
  if (terminal_) std::fputc('\n', stderr);
  finished_ = true;
}

void ProgressDisplay::print(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (enabled_ && terminal_ && shown_ && !finished_) {
    // Blanks the bar before the line is printed: its fixed part takes 54 columns after the label.
    // The next update draws it again below.
    std::fprintf(stderr, "\r%*s\r", int(label_.size()) + 55, "");
    last_draw_ = -1;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// ---- batch --------------------------------------------------------------

size_t run_batch(size_t count, int workers, const std::function<JobReport(size_t)>& job, ProgressDisplay& progress) {
  std::vector<JobReport> reports(count);
  // Guarded by the mutex along with the reports and counts; vector<bool> packs its flags into
  // shared words, so even separate elements must not be written concurrently.
  std::vector<bool> done(count, false);
  std::mutex mutex;
  size_t printed = 0, finished = 0, failed = 0;
  std::atomic<size_t> next{0};

  const auto work = [&] {
    for (;;) {
      // Each index goes to exactly one thread, and a thread that draws one past the end stops.
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      JobReport report;
      try {
        report = job(i);
      } catch (const std::bad_alloc&) {
        // Only lack of memory becomes a report here. A job has to turn its other failures into a
        // JobReport itself, because an exception leaving a std::thread ends the process.
        report.ok = false;
        report.lines.push_back("out of memory");
      }
      std::lock_guard<std::mutex> lock(mutex);
      reports[i] = std::move(report);
      done[i] = true;
      ++finished;
      if (!reports[i].ok) ++failed;
      // Prints the unbroken run of finished reports from the first unprinted one. If jobs 1 and 2
      // end before job 0, their lines wait and the thread that ran job 0 prints all three.
      while (printed < count && done[printed]) {
        for (const std::string& line : reports[printed].lines) progress.print(line);
        // Frees the printed lines early, so a long batch holds only the reports still waiting.
        reports[printed] = JobReport{};
        ++printed;
      }
      progress.update(double(finished) / double(count));
    }
  };

  if (workers < 1) workers = 1;
  if (size_t(workers) > count) workers = int(count);
  std::vector<std::thread> threads;
  // Counting starts at 1 because the calling thread is a worker too. After the joins no other
  // thread can touch the failure count, so it is read without the lock.
  for (int t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  return failed;
}

std::string json_string(const std::string& text) {
  std::string s = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\r':
        s += "\\r";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          s += esc;
        } else {
          s += char(c);
        }
    }
  }
  return s + "\"";
}

}  // namespace rux
