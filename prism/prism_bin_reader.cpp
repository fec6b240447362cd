#include "prism/prism_bin_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "prism/prism_file_io.h"
#include "prism/prism_store.h"
#include "shell/files.h"

namespace {

constexpr uint64_t kHeaderSize = 16;
constexpr uint64_t kBlockHeaderSize = 40;
constexpr uint64_t kSymbolField = 24;
const char* const kComponent = "[PrismStore] ";

// Large reads through one small buffer that stays in the cache. Candles are copied from it into
// their series, which allocates them without zero-filling them first: each page of the series
// is written once, as when the file is read straight into fresh memory, and a full file takes a
// few hundred reads instead of one per block.
class BufferedFile {
 public:
  static constexpr size_t kCapacity = 256 << 10;

  explicit BufferedFile(int fd) : fd_(fd), buffer_(new char[kCapacity]) {}

  // Makes at least `n` (<= kCapacity) bytes available at data(), fewer only at the end of the
  // file. Returns the bytes available, or -1 with errno set.
  int64_t fill(size_t n) {
    if (end_ - begin_ >= n) return static_cast<int64_t>(end_ - begin_);
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < n) {
      const ssize_t got = ::read(fd_, buffer_.get() + end_, kCapacity - end_);
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (got == 0) break;
      end_ += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(end_);
  }
  const char* data() const { return buffer_.get() + begin_; }
  void consume(size_t n) { begin_ += n; }

  // Passes over `n` bytes. False with errno set when the file can't be positioned.
  bool skip(uint64_t n) {
    const size_t buffered = end_ - begin_;
    if (n <= buffered) {
      begin_ += n;
      return true;
    }
    begin_ = end_ = 0;
    return ::lseek(fd_, static_cast<off_t>(n - buffered), SEEK_CUR) >= 0;
  }

  // Appends `count` candles to `out`. Returns how many were there before the file ended, or -1
  // with errno set.
  int64_t read_candles(uint32_t count, std::vector<Candle>& out) {
    out.reserve(out.size() + count);
    uint32_t left = count;
    while (left > 0) {
      const int64_t available = fill(std::min<size_t>(size_t{left} * sizeof(Candle), kCapacity));
      if (available < 0) return -1;
      const auto whole = static_cast<uint32_t>(
          std::min<uint64_t>(left, static_cast<uint64_t>(available) / sizeof(Candle)));
      if (whole == 0) break;
      const auto* first = reinterpret_cast<const Candle*>(data());
      out.insert(out.end(), first, first + whole);
      consume(size_t{whole} * sizeof(Candle));
      left -= whole;
    }
    return count - left;
  }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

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

  BufferedFile in(file.fd);
  // The file header and, when there is room, the first block's header.
  const int64_t got = in.fill(std::min<uint64_t>(size, kHeaderSize + kBlockHeaderSize));
  if (got < 0) return unreadable();
  if (static_cast<uint64_t>(got) < kHeaderSize) return false;   // shrank since it was opened
  uint32_t magic = 0;
  uint16_t version = 0;
  std::memcpy(&magic, in.data(), 4);
  std::memcpy(&version, in.data() + 4, 2);
  if (magic != kPrismStoreMagic || version != kPrismStoreVersion) {
    std::fprintf(stderr, "[PrismStore] Incompatible file (version %u, need 2) \xE2\x80\x94 will rebuild from REST\n",
                 unsigned{version});
    return false;
  }
  if (size <= kHeaderSize + kBlockHeaderSize - 1 || static_cast<uint64_t>(got) < kHeaderSize + kBlockHeaderSize)
    return false;
  in.consume(kHeaderSize);

  uint64_t offset = kHeaderSize;
  for (;;) {
    // The block header is buffered here (checked before the loop and at its end).
    const char* header = in.data();
    const char* nul = static_cast<const char*>(std::memchr(header, '\0', kSymbolField));
    std::string symbol(header, nul ? static_cast<size_t>(nul - header) : kSymbolField);
    int16_t timeframe = 0;
    uint32_t count = 0;
    int64_t last_time = 0;
    std::memcpy(&timeframe, header + 24, 2);
    std::memcpy(&count, header + 28, 4);
    std::memcpy(&last_time, header + 32, 8);
    in.consume(kBlockHeaderSize);
    const uint64_t body = offset + kBlockHeaderSize;
    // 64-bit arithmetic: a count of up to 2^32 - 1 cannot wrap before it is compared.
    const uint64_t body_size = uint64_t{count} * sizeof(Candle);
    const uint64_t end = body + body_size;
    if (end > size) {
      std::fprintf(stderr, "[PrismStore] Truncated block for %s \xE2\x80\x94 stopping\n", symbol.c_str());
      break;
    }
    if (symbol.empty()) {
      // No symbol: its candles are passed over.
      if (!in.skip(body_size)) return unreadable();
    } else {
      PrismBinBlock& block = blocks.emplace_back();
      block.symbol = std::move(symbol);
      block.timeframe = timeframe;
      block.last_time = last_time;
      const int64_t read = in.read_candles(count, block.candles);
      if (read < 0) return unreadable();
      if (read < count) {
        // The file got shorter while it was read: as if it had been cut there.
        std::fprintf(stderr, "[PrismStore] Truncated block for %s \xE2\x80\x94 stopping\n", block.symbol.c_str());
        blocks.pop_back();
        break;
      }
    }
    if (end + kBlockHeaderSize > size) break;   // no room for another block
    const int64_t next = in.fill(kBlockHeaderSize);
    if (next < 0) return unreadable();
    if (static_cast<uint64_t>(next) < kBlockHeaderSize) break;   // cut short while being read
    offset = end;
  }
  return !blocks.empty();
}
