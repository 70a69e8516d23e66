// Running the programs as a user would, for the end-to-end suites: a scratch
// folder per test, the program started with fork/exec, its standard output,
// standard error and exit status captured.
//
// Under WebAssembly (node) there is no fork: the program is started with
// node's child_process.spawnSync instead, with the same files and results.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef RUX_TEST_LAUNCHER
#define RUX_TEST_LAUNCHER ""
#endif

namespace rux_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// "a b c" -> {"a", "b", "c"}.
inline std::vector<std::string> words(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> w;
  for (std::string x; s >> x;) w.push_back(x);
  return w;
}

// The words that start `program`: under a cross build the programs of the
// build run through its emulator (qemu-aarch64, node), others directly.
inline std::vector<std::string> launched(const std::string& program) {
  std::vector<std::string> command;
  if (program == RUXR_BIN || program == RUX_BIN) command = words(RUX_TEST_LAUNCHER);
  command.push_back(program);
  return command;
}

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

#ifdef __EMSCRIPTEN__
// argv as a JSON array of strings.
inline std::string json_strings(const std::vector<std::string>& argv) {
  std::string json = "[";
  for (const std::string& a : argv) {
    if (json.size() > 1) json += ",";
    json += '"';
    for (const char c : a) {
      if (c == '"' || c == '\\') json += '\\';
      json += c;
    }
    json += '"';
  }
  return json + "]";
}

EM_JS(int, spawn_with_node, (const char* argv_json, const char* cwd, const char* out_path, const char* err_path), {
  const fs = require("fs");
  const args = JSON.parse(UTF8ToString(argv_json));
  const out = fs.openSync(UTF8ToString(out_path), "w");
  const err = fs.openSync(UTF8ToString(err_path), "w");
  const r = require("child_process").spawnSync(args[0], args.slice(1), {cwd : UTF8ToString(cwd), stdio : [ "ignore", out, err ]});
  fs.closeSync(out);
  fs.closeSync(err);
  return r.status === null ? -1 : r.status;
});
#endif

// This process's id (node's own under WebAssembly, where getpid() is a constant).
inline long process_id() {
#ifdef __EMSCRIPTEN__
  return EM_ASM_INT({ return process.pid; });
#else
  return long(getpid());
#endif
}

// Runs `program args...` inside `dir`. With a memory limit the child's
// address space is capped (bytes).
inline RunResult run_program(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
                             rlim_t memory_limit = 0) {
  const fs::path out_path = dir / ".stdout", err_path = dir / ".stderr";
#ifdef __EMSCRIPTEN__
  RunResult r;
  if (memory_limit > 0) {
    r.err = "memory limits cannot be set under node";
    return r;
  }
  std::vector<std::string> command = launched(program);
  command.insert(command.end(), args.begin(), args.end());
  r.status = spawn_with_node(json_strings(command).c_str(), dir.c_str(), out_path.c_str(), err_path.c_str());
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
#else
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!freopen(out_path.c_str(), "wb", stdout) || !freopen(err_path.c_str(), "wb", stderr)) _exit(127);
    if (memory_limit > 0) {
      const rlimit limit{memory_limit, memory_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<std::string> command = launched(program);
    if (memory_limit > 0 && command.size() > 1) {
      // An emulated child cannot limit the emulator: the limit is set on
      // the emulator from outside.
      command.insert(command.begin(), {"/usr/bin/prlimit", "--as=" + std::to_string(memory_limit)});
    }
    std::vector<char*> argv;
    for (const std::string& w : command) argv.push_back(const_cast<char*>(w.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
#endif
}

// A scratch folder removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    static int counter = 0;
    path_ = fs::temp_directory_path() / ("rux-cli-" + std::to_string(process_id()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A width x height greyscale PGM with a diagonal gradient and some texture.
inline std::string test_pgm(int width, int height) {
  std::string s = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) s.push_back(char((x * 7 + y * 3 + ((x * y) % 13) * 5) & 0xff));
  return s;
}

// A width x height PPM with three different gradients.
inline std::string test_ppm(int width, int height) {
  std::string s = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      s.push_back(char((x * 9 + y) & 0xff));
      s.push_back(char((y * 11 + 40) & 0xff));
      s.push_back(char((255 - x * 5 - y * 2) & 0xff));
    }
  return s;
}

// The lines of a usage text, joined with line feeds.
inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace rux_test
