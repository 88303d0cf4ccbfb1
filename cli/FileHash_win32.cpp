// The container's SHA-256 for the report, through Windows' own cryptography (CNG), so that
// the Windows build needs no OpenSSL.
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/ResultRecord.h"

// Gives the same text as the OpenSSL build: 64 lower-case hexadecimal digits, or "" when a step
// failed. After the file is open, failures only clear ok, so that control still reaches the
// clean-up.
std::string Sha256OfFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // An NTSTATUS below 0 is a failure. If no provider opens, the second call is skipped and hash
  // stays null.
  bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
            BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  std::vector<char> buf(65536);
  while (ok) {
    const int n = ::read(fd, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(buf.data()), static_cast<ULONG>(n), 0) >= 0;
  }
  ::close(fd);
  unsigned char md[32];
  if (ok) ok = BCryptFinishHash(hash, md, sizeof md, 0) >= 0;
  // The hash object goes before the provider it was created from; after a failed start either
  // handle can be null.
  if (hash) BCryptDestroyHash(hash);
  if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) return "";
  std::string hex;
  char two[3];
  for (unsigned char b : md) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}
