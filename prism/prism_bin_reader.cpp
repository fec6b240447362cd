#include "prism/prism_bin_reader.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "prism/prism_file_io.h"
#include "prism/prism_store.h"
#include "shell/files.h"

namespace {

constexpr uint64_t kHeaderSize = 16;
constexpr uint64_t kBlockHeaderSize = 40;
constexpr uint64_t kSymbolField = 24;
const char* const kComponent = "[PrismStore] ";

// Fills the buffers in order from the file's position, going on after short reads. Returns the
// bytes read (less than asked only at the end of the file), or -1 with errno set.
int64_t read_into(int fd, iovec* parts, int count) {
  int64_t total = 0;
  while (count > 0) {
    const ssize_t n = ::readv(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    total += n;
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return total;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool read_prism_bin(const std::string& path, std::vector<PrismBinBlock>& blocks) {
  blocks.clear();
  Fd file;
  uint64_t size = 0;
  std::string reason;
  const FileRead opened = open_for_reading(path, file.fd, size, &reason);
  auto unreadable = [&] {
    reason = std::strerror(errno);
    blocks.clear();
    report_unreadable_prism_file(kComponent, path, reason);
    return false;
  };
  if (opened == FileRead::unreadable) {
    report_unreadable_prism_file(kComponent, path, reason);
    return false;
  }
  if (opened != FileRead::ok || size < kHeaderSize) return false;

  // The file header and, when there is room, the first block's header in one read.
  char head[kHeaderSize + kBlockHeaderSize];
  const uint64_t head_size = std::min<uint64_t>(size, sizeof head);
  iovec first{head, head_size};
  const int64_t got = read_into(file.fd, &first, 1);
  if (got < 0) return unreadable();
  if (static_cast<uint64_t>(got) < kHeaderSize) return false;   // shrank since it was opened
  uint32_t magic = 0;
  uint16_t version = 0;
  std::memcpy(&magic, head, 4);
  std::memcpy(&version, head + 4, 2);
  if (magic != kPrismStoreMagic || version != kPrismStoreVersion) {
    std::fprintf(stderr, "[PrismStore] Incompatible file (version %u, need 2) \xE2\x80\x94 will rebuild from REST\n",
                 unsigned{version});
    return false;
  }
  if (size <= kHeaderSize + kBlockHeaderSize - 1 || static_cast<uint64_t>(got) < sizeof head) return false;

  char header[kBlockHeaderSize];
  std::memcpy(header, head + kHeaderSize, kBlockHeaderSize);
  uint64_t offset = kHeaderSize;
  for (;;) {
    const char* nul = static_cast<const char*>(std::memchr(header, '\0', kSymbolField));
    std::string symbol(header, nul ? static_cast<size_t>(nul - header) : kSymbolField);
    int16_t timeframe = 0;
    uint32_t count = 0;
    int64_t last_time = 0;
    std::memcpy(&timeframe, header + 24, 2);
    std::memcpy(&count, header + 28, 4);
    std::memcpy(&last_time, header + 32, 8);
    const uint64_t body = offset + kBlockHeaderSize;
    // 64-bit arithmetic: a count of up to 2^32 - 1 cannot wrap before it is compared.
    const uint64_t body_size = uint64_t{count} * sizeof(Candle);
    const uint64_t end = body + body_size;
    if (end > size) {
      std::fprintf(stderr, "[PrismStore] Truncated block for %s \xE2\x80\x94 stopping\n", symbol.c_str());
      break;
    }
    const bool next = end + kBlockHeaderSize <= size;
    const uint64_t next_size = next ? kBlockHeaderSize : 0;
    int64_t next_read = 0;
    if (symbol.empty()) {
      // No symbol: its candles are passed over.
      if (::lseek(file.fd, static_cast<off_t>(end), SEEK_SET) < 0) return unreadable();
      iovec part{header, next_size};
      next_read = read_into(file.fd, &part, 1);
      if (next_read < 0) return unreadable();
    } else {
      // This block's candles and the next block's header in one call.
      PrismBinBlock& block = blocks.emplace_back();
      block.symbol = std::move(symbol);
      block.timeframe = timeframe;
      block.last_time = last_time;
      block.candles.resize(count);
      iovec parts[2] = {{block.candles.data(), body_size}, {header, next_size}};
      const int64_t read = read_into(file.fd, parts, 2);
      if (read < 0) return unreadable();
      if (static_cast<uint64_t>(read) < body_size) {
        // The file got shorter while it was read: as if it had been cut there.
        std::fprintf(stderr, "[PrismStore] Truncated block for %s \xE2\x80\x94 stopping\n", block.symbol.c_str());
        blocks.pop_back();
        break;
      }
      next_read = read - static_cast<int64_t>(body_size);
    }
    if (static_cast<uint64_t>(next_read) < next_size) break;   // cut short while being read
    if (!next) break;
    offset = end;
  }
  return !blocks.empty();
}
