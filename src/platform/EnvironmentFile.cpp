#include "platform/EnvironmentFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

bool isVariableName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// One pass over the text, character by character, in the states of systemd's own reader.
class TReader {
 public:
  std::vector<EnvironmentAssignment> read(std::string_view text) {
    for (char c : text) step(c);
    switch (state_) {
      case State::PreValue:
      case State::Value:
      case State::ValueEscape:
      case State::SingleQuoted:
      case State::DoubleQuoted:
      case State::DoubleQuotedEscape:
        push();  // the last line has no line break, or a quote is left open: the rest is the value
        break;
      default:
        break;
    }
    return std::move(out_);
  }

 private:
  enum class State {
    PreKey,
    Key,
    PreValue,
    Value,
    ValueEscape,
    SingleQuoted,
    DoubleQuoted,
    DoubleQuotedEscape,
    Comment,
    CommentEscape,
  };

  void step(char c) {
    switch (state_) {
      case State::PreKey:
        if (c == '#' || c == ';') {
          state_ = State::Comment;
        } else if (!isBlank(c)) {
          state_ = State::Key;
          key_.assign(1, c);
          keyEnd_ = key_.size();
        }
        break;
      case State::Key:
        if (isLineEnd(c)) {
          state_ = State::PreKey;  // no "=": not an assignment
        } else if (c == '=') {
          state_ = State::PreValue;
          key_.resize(keyEnd_);
          value_.clear();
          valueEnd_ = std::string::npos;
        } else {
          key_ += c;
          if (!isBlank(c)) keyEnd_ = key_.size();
        }
        break;
      case State::PreValue:
        if (isLineEnd(c)) {
          push();
        } else if (c == '\'') {
          state_ = State::SingleQuoted;
        } else if (c == '"') {
          state_ = State::DoubleQuoted;
        } else if (c == '\\') {
          state_ = State::ValueEscape;
        } else if (!isBlank(c)) {
          state_ = State::Value;
          value_ += c;
        }
        break;
      case State::Value:
        if (isLineEnd(c)) {
          push();
        } else if (c == '\\') {
          state_ = State::ValueEscape;
          valueEnd_ = std::string::npos;
        } else {
          // Trailing blanks are cut when the line ends; blanks inside stay.
          if (!isBlank(c)) {
            valueEnd_ = std::string::npos;
          } else if (valueEnd_ == std::string::npos) {
            valueEnd_ = value_.size();
          }
          value_ += c;
        }
        break;
      case State::ValueEscape:
        state_ = State::Value;
        if (!isLineEnd(c)) value_ += c;  // an escaped line break joins the lines
        break;
      case State::SingleQuoted:
        if (c == '\'') {
          state_ = State::PreValue;
        } else {
          value_ += c;
        }
        break;
      case State::DoubleQuoted:
        if (c == '"') {
          state_ = State::PreValue;
        } else if (c == '\\') {
          state_ = State::DoubleQuotedEscape;
        } else {
          value_ += c;
        }
        break;
      case State::DoubleQuotedEscape:
        state_ = State::DoubleQuoted;
        if (c == '"' || c == '\\' || c == '`' || c == '$') {
          value_ += c;
        } else if (c != '\n') {
          value_ += '\\';
          value_ += c;
        }
        break;
      case State::Comment:
        if (c == '\\') {
          state_ = State::CommentEscape;
        } else if (isLineEnd(c)) {
          state_ = State::PreKey;
        }
        break;
      case State::CommentEscape:
        state_ = State::Comment;  // the escaped character, a line break too, stays in the comment
        break;
    }
  }

  void push() {
    if (state_ == State::Value && valueEnd_ != std::string::npos) value_.resize(valueEnd_);
    state_ = State::PreKey;
    if (isVariableName(key_)) out_.push_back({key_, value_});
    key_.clear();
    value_.clear();
    valueEnd_ = std::string::npos;
  }

  State state_ = State::PreKey;
  std::string key_;
  std::size_t keyEnd_ = 0;
  std::string value_;
  std::size_t valueEnd_ = std::string::npos;  // where the value's trailing blanks begin
  std::vector<EnvironmentAssignment> out_;
};

}  // namespace

std::vector<EnvironmentAssignment> parseEnvironmentFile(std::string_view text) {
  return TReader().read(text);
}

std::vector<EnvironmentAssignment> readEnvironmentFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
    throw EnvironmentFileError("the environment file " + path + " is not a regular file");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int reason = errno;
    throw EnvironmentFileError("cannot read the environment file " + path + ": " +
                               std::strerror(reason));
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    throw EnvironmentFileError("cannot read the environment file " + path);
  }
  return parseEnvironmentFile(text.str());
}

}  // namespace platform
