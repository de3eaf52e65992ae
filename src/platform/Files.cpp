#include "platform/Files.h"

#include <fcntl.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Crypto.h"
#include "platform/Regional.h"
#include "platform/Utf8.h"

namespace platform::files {
namespace {

bool isCodesetUtf8(const std::string& codeset) {
  return strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "UTF8") == 0;
}

struct IconvHandle {
  iconv_t value;
  IconvHandle(const std::string& to, const std::string& from)
      : value(iconv_open(to.c_str(), from.c_str())) {}
  ~IconvHandle() {
    if (value != reinterpret_cast<iconv_t>(-1)) iconv_close(value);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
};

}  // namespace

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::FILE* open(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string toLocalCodePage(const std::string& text) {
  const std::string& codeset = platform::Regional::current().codeset();
  if (isCodesetUtf8(codeset)) return text;
  IconvHandle cd(codeset, "UTF-8");
  if (cd.value == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  out.reserve(text.size());
  char buffer[256];
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t r = iconv(cd.value, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Unrepresentable: one substitute for one UTF-8 character; malformed: one for each maximal
      // invalid subsequence.
      const std::size_t skip =
          platform::utf8::maximalSubpartLength(std::string_view(in, inLeft), 0);
      out += '?';
      in += skip;
      inLeft -= skip;
      iconv(cd.value, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string readPrivateFile(const std::string& path, const std::string& what) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("cannot open " + what + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw FileError("cannot read " + what + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw FileError(what + " is not a regular file");
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw FileError(what + " may be read by others (mode " + mode +
                    "); it must have mode 0600 or stricter");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError("cannot read " + what + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  crypto::wipe(buffer, sizeof buffer);
  return text;
}

std::string fromLocalCodePage(const std::string& bytes) {
  const std::string& codeset = platform::Regional::current().codeset();
  if (isCodesetUtf8(codeset)) return bytes;
  IconvHandle cd("UTF-8", codeset);
  if (cd.value == reinterpret_cast<iconv_t>(-1)) return bytes;
  std::string out;
  char buffer[256];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t r = iconv(cd.value, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out += "\uFFFD";  // a byte the code page does not define
      ++in;
      --inLeft;
    }
  }
  return out;
}

}  // namespace platform::files
