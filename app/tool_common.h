// What ruxenc, ruxdec, ruxinfo and ruxcompare share: their error type,
// whole-file input (a path, or "-" for standard input), output written to a
// temporary file beside the target and renamed into place only on success,
// the guard against an output that is the input, strict option values, the
// option steps they share, the progress display, and the batch runner that
// spreads several files over worker threads and reports them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace rux {

// A failure of a tool; the message is printed as "<tool>: <file>: <message>".
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// A command line the tool does not accept; the tool points at --help.
class ToolUsageError : public std::runtime_error {
 public:
  explicit ToolUsageError(const std::string& message) : std::runtime_error(message) {}
};

// Ignores SIGPIPE (a closed pipe then fails the write with a message) and
// removes the temporary outputs of a run that is interrupted by SIGINT,
// SIGTERM or SIGHUP before the signal ends it. Call once at start-up.
void install_tool_signal_handlers();

// The whole of `path` ("-": standard input). Throws ToolError with the
// system's reason when it cannot be read, is a directory, or is larger than
// `max_bytes`.
std::vector<uint8_t> read_input_file(const std::string& path, uint64_t max_bytes = uint64_t(1) << 32);

// Throws ToolError when `output` names the same file as `input` (also
// through a link); "-" never matches.
void check_not_same_file(const std::string& input, const std::string& output);

// Writes `bytes` as `path`: "-" is standard output (refused when it is a
// terminal), anything else a temporary file beside the target, closed with
// every write checked, then renamed over the target (over the file a
// symbolic link names, keeping the link). On any failure the temporary file
// is removed and the target is untouched. A target that is a device, pipe or
// socket (/dev/null, /dev/stdout) is written in place.
void write_output_file(const std::string& path, const uint8_t* bytes, size_t size);
inline void write_output_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  write_output_file(path, bytes.data(), bytes.size());
}

// "dir/name.png" -> "name"; "name" -> "name".
std::string file_stem(const std::string& path);
// The extension in lower case without the dot ("" when there is none).
std::string file_extension(const std::string& path);
// dir + "/" + name (no doubled separator).
std::string join_path(const std::string& dir, const std::string& name);
bool is_directory(const std::string& path);

// A decimal integer in [lo, hi] (the whole text: no sign games, no trailing
// characters); throws ToolUsageError naming the option otherwise.
int64_t parse_integer_option(const std::string& option, const std::string& text, int64_t lo, int64_t hi);

// Walks a command line in the usual way: "-x V", "--name V", "--name=V",
// "--" ending the options; everything else is a positional argument.
class ArgumentReader {
 public:
  ArgumentReader(int argc, char** argv);
  // The next option name ("-q", "--help"), or "" when the options are done.
  bool next(std::string& option);
  // The value of the option just read (its "=value" part or the next argument).
  std::string value();
  // Throws ToolUsageError when the option just read was given "=value".
  void no_value();
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::vector<std::string> args_;
  size_t index_ = 0;
  bool options_done_ = false;
  std::string current_;
  bool has_inline_value_ = false;
  std::string inline_value_;
  std::vector<std::string> positional_;
};

// -h/--help prints `usage` and --version the tool's version line, both on
// standard output: true when `option` was one of them (the run then ends
// with status 0).
bool print_help_or_version(const std::string& option, const char* tool, const char* usage);

// The options of the tools that convert files one by one or in batches
// (ruxenc, ruxdec), and the files they name.
struct BatchOptions {
  int threads = 0;  // -j; 0: every available processor
  bool progress = false;
  bool quiet = false;
  std::string output_dir;           // -o DIR: every input into DIR
  std::vector<std::string> inputs;  // one, or with -o several
  std::string output;               // without -o
};

// Reads -j/--threads, --progress, -o/--output-dir or --quiet into `o`;
// false when `option` is none of them.
bool parse_batch_option(const std::string& option, ArgumentReader& args, BatchOptions& o);

// Takes the positional arguments: INPUT OUTPUT, or with -o one or more
// INPUTs. Throws ToolUsageError for any other count.
void take_batch_files(const std::vector<std::string>& files, BatchOptions& o);

// Creates the -o folder when it does not exist yet.
void make_output_folder(const std::string& dir);

// For each input of a batch, why it cannot be converted before any work
// starts ("" when it can): standard input among several files, or an output
// name that an earlier input already takes (so a clash always fails the
// later file). `outputs[i]` is the output of `inputs[i]`.
std::vector<std::string> batch_clashes(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

// How a batch of `files` shares `threads` (-j): files converted at once,
// and the codec threads each gets.
struct BatchPlan {
  int workers;
  int threads_each;
};
BatchPlan plan_batch(int threads, size_t files);

// Runs a tool's body and turns what it throws into the conventional ending:
// "<tool>: <message>" on standard error and status 1 (a usage error also
// points at --help). Returns the exit status.
int run_tool(const char* tool, int (*body)(int argc, char** argv), int argc, char** argv);

// The message for a failure: "out of memory" for std::bad_alloc, else what().
std::string failure_text(const std::exception& e);

// "<tool> <version> (librux <version>, ...)".
std::string tool_version_line(const char* tool);

// The number of threads a "-j" value asks for (0: every processor this
// process may use, as the library counts them).
int resolve_threads(int requested);

// Progress of long work on standard error. On a terminal: one line that
// updates in place, "label [#####.....]  42%  0:12 left"; otherwise a plain
// line at each tenth. Thread-safe; disabled displays print nothing.
class ProgressDisplay {
 public:
  ProgressDisplay(std::string label, bool enabled);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void update(double fraction);
  // Ends the display (a last 100% line when anything was shown).
  void finish();
  // Prints `line` (with its line feed) on standard error without mixing it
  // into the bar.
  void print(const std::string& line);

 private:
  void draw_locked(double fraction);

  std::string label_;
  bool enabled_;
  bool terminal_;
  bool shown_ = false;
  bool finished_ = false;
  int last_tenth_ = -1;
  double last_draw_ = -1;
  double last_fraction_ = 0;
  double start_;
  std::mutex mutex_;
};

// What one job of a batch reports: its lines (warnings and the result line,
// or the error) and whether it succeeded.
struct JobReport {
  bool ok = true;
  std::vector<std::string> lines;
};

// Runs job(i) for i in [0, count) on `workers` threads; each report's lines
// are printed on standard error in input order as soon as every earlier job
// has finished, through `progress`, which also shows the share of jobs done.
// Returns the number of jobs that failed.
size_t run_batch(size_t count, int workers, const std::function<JobReport(size_t)>& job, ProgressDisplay& progress);

// A JSON string literal for `text` (quotes and escapes included).
std::string json_string(const std::string& text);

}  // namespace rux
