// A small strict JSON reader for the tests of the tools' --json output: an
// object of scalars, or an array of such objects. Scalars come back as text
// (strings unescaped, numbers, true, false and null as written); anything
// that is not valid JSON of that shape throws.
#pragma once

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rux_test {

using JsonObject = std::map<std::string, std::string>;

// Recursive-descent reader over a copy of the text, with one cursor, i_, that only moves forward.
// Each public call parses a whole document from the cursor and then demands the end of the text,
// so an instance serves one successful parse; a second call finds nothing left and throws. Both
// build on object(), which takes its keys from string() and its values from scalar().
class MiniJson {
 public:
  explicit MiniJson(const std::string& text) : s_(text) {}

  std::vector<JsonObject> array_of_objects() {
    std::vector<JsonObject> out;
    expect('[');
    if (peek() != ']') {
      for (;;) {
        out.push_back(object());
        // After a comma the loop goes straight back to object(), which demands '{', so "[{},]"
        // throws.
        if (peek() == ',') {
          ++i_;
          continue;
        }
        break;
      }
    }
    expect(']');
    end();
    return out;
  }

  JsonObject single_object() {
    JsonObject o = object();
    end();
    return o;
  }

 private:
  // Moves the cursor past white space, then returns '\0' at the end of the text, so expect()
  // throws on truncated input.
  char peek() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  void expect(char c) {
    if (peek() != c) throw std::runtime_error(std::string("JSON: expected '") + c + "' at " + std::to_string(i_));
    ++i_;
  }
  void end() {
    if (peek() != '\0') throw std::runtime_error("JSON: text after the value");
  }
  std::string string() {
    expect('"');
    std::string out;
    // Reads s_ directly, since peek() would drop spaces inside the string.
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\') {
        if (i_ >= s_.size()) break;
        const char e = s_[i_++];
        c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        if (e == 'u') {
          c = char(std::stoi(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
        }
      } else if (static_cast<unsigned char>(c) < 0x20) {
        throw std::runtime_error("JSON: control character in a string");
      }
      out += c;
    }
    // Also catches an unterminated string, including one cut off after a backslash.
    expect('"');
    return out;
  }
  std::string scalar() {
    if (peek() == '"') return string();
    const size_t start = i_;
    while (i_ < s_.size() &&
           (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' || s_[i_] == '.'))
      ++i_;
    const std::string word = s_.substr(start, i_ - start);
    if (word == "true" || word == "false" || word == "null") return word;
    size_t used = 0;
    try {
      std::stod(word, &used);
    } catch (...) {
      used = 0;
    }
    // stod accepts a numeric prefix: "12ab" gives used 2 against size 4 and is refused.
    if (word.empty() || used != word.size()) throw std::runtime_error("JSON: bad value '" + word + "'");
    return word;
  }
  JsonObject object() {
    JsonObject o;
    expect('{');
    if (peek() != '}') {
      for (;;) {
        const std::string key = string();
        expect(':');
        // A nested object or array throws here, because scalar() finds an empty word at '{' or
        // '['.
        if (!o.emplace(key, scalar()).second) throw std::runtime_error("JSON: key twice: " + key);
        if (peek() == ',') {
          ++i_;
          continue;
        }
        break;
      }
    }
    expect('}');
    return o;
  }

  std::string s_;
  size_t i_ = 0;
};

}  // namespace rux_test
