#include "sophos/text_pool.hpp"

#include <algorithm>
#include <ostream>

namespace sophos {

namespace {

// Blocks grow with the pool, so a small pool wastes little and a large one asks for memory
// seldom; a value larger than a block gets a block of its own size.
constexpr std::size_t kFirstBlock = 2048;
constexpr std::size_t kLargestBlock = 256 * 1024;

thread_local TextPool* decodingPool = nullptr;

}  // namespace

char* TextPool::allocate(std::size_t size, std::size_t align) {
  auto address = reinterpret_cast<std::uintptr_t>(next_);
  std::size_t padding = (align - address % align) % align;
  if (next_ == nullptr || padding + size > static_cast<std::size_t>(end_ - next_)) {
    const std::size_t block = std::max(size + align, std::clamp(reserved_ / 4, kFirstBlock, kLargestBlock));
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    next_ = blocks_.back().get();
    end_ = next_ + block;
    reserved_ += block;
    address = reinterpret_cast<std::uintptr_t>(next_);
    padding = (align - address % align) % align;
  }
  char* out = next_ + padding;
  next_ = out + size;
  return out;
}

Text TextPool::intern(std::string_view text) {
  if (text.empty()) return {};
  if (auto found = texts_.find(text); found != texts_.end()) return Text(found->second, 0);
  const auto size = static_cast<std::uint32_t>(text.size());
  char* entry = allocate(sizeof size + text.size(), 1);
  std::memcpy(entry, &size, sizeof size);
  std::memcpy(entry + sizeof size, text.data(), text.size());
  texts_.emplace(std::string_view(entry + sizeof size, text.size()), entry);
  return Text(entry, 0);
}

const char* TextPool::internBytes(std::string_view bytes, std::size_t count) {
  if (auto found = lists_.find(bytes); found != lists_.end()) return found->second;
  constexpr std::size_t header = 8;
  char* entry = allocate(header + bytes.size(), 8);
  const auto items = static_cast<std::uint64_t>(count);
  std::memcpy(entry, &items, sizeof items);
  std::memcpy(entry + header, bytes.data(), bytes.size());
  lists_.emplace(std::string_view(entry + header, bytes.size()), entry);
  return entry;
}

void TextPool::seal() {
  std::unordered_map<std::string_view, const char*>().swap(texts_);
  std::unordered_map<std::string_view, const char*>().swap(lists_);
}

TextPool& TextPool::shared() {
  static TextPool* const pool = new TextPool;
  return *pool;
}

std::mutex& TextPool::sharedLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

namespace detail {

const char* sharedList(std::string_view itemBytes, std::size_t count) {
  std::lock_guard guard(TextPool::sharedLock());
  return TextPool::shared().internBytes(itemBytes, count);
}

}  // namespace detail

Text::Text(std::string_view text) {
  if (text.empty()) return;
  std::lock_guard guard(TextPool::sharedLock());
  *this = TextPool::shared().intern(text);
}

std::ostream& operator<<(std::ostream& out, const Text& text) { return out << text.view(); }

DecodingPool::DecodingPool(TextPool& pool) : previous_(decodingPool) { decodingPool = &pool; }

DecodingPool::~DecodingPool() { decodingPool = previous_; }

TextPool* DecodingPool::current() { return decodingPool; }

}  // namespace sophos
