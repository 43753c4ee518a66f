#include "sophos/text_pool.hpp"

#include <algorithm>
#include <functional>
#include <ostream>

namespace sophos {

namespace {

// Blocks grow with the pool (an eighth of what it holds), so the unused end of the last one
// stays small while a large pool still asks for memory seldom; a value larger than a block
// gets a block of its own size.
constexpr std::size_t kFirstBlock = 2048;
constexpr std::size_t kLargestBlock = 256 * 1024;

}  // namespace

char* TextPool::allocate(std::size_t size, std::size_t align) {
  auto address = reinterpret_cast<std::uintptr_t>(next_);
  std::size_t padding = (align - address % align) % align;
  if (next_ == nullptr || padding + size > static_cast<std::size_t>(end_ - next_)) {
    const std::size_t block = std::max(size + align, std::clamp(reserved_ / 8, kFirstBlock, kLargestBlock));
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

namespace {

std::uint64_t hashOf(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::string_view bytesOf(const char* entry, std::size_t header) {
  std::uint32_t size;
  std::memcpy(&size, entry, sizeof size);
  return {entry + header, size};
}

}  // namespace

const char* TextPool::Index::find(std::string_view bytes, std::uint64_t hash, std::size_t header) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.entry == nullptr) return nullptr;
    if (slot.hash == hash && bytesOf(slot.entry, header) == bytes) return slot.entry;
  }
}

void TextPool::Index::add(const char* entry, std::uint64_t hash, std::size_t header) {
  if ((used_ + 1) * 2 > slots_.size()) grow(header);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].entry != nullptr) i = (i + 1) & mask;
  slots_[i] = {hash, entry};
  ++used_;
}

void TextPool::Index::grow(std::size_t header) {
  // A listing interns thousands of values per page: start at a size that a page fills.
  std::vector<Slot> old(std::max<std::size_t>(4096, slots_.size() * 2));
  old.swap(slots_);
  used_ = 0;
  for (const Slot& slot : old) {
    if (slot.entry != nullptr) add(slot.entry, slot.hash, header);
  }
}

void TextPool::Index::clear() {
  std::vector<Slot>().swap(slots_);
  used_ = 0;
}

Text TextPool::intern(std::string_view text) {
  if (text.empty()) return {};
  constexpr std::size_t header = 4;
  const bool interning = interning_ == Interning::on;
  const std::uint64_t hash = interning ? hashOf(text) : 0;
  if (interning) {
    if (const char* found = texts_.find(text, hash, header)) return Text(found, 0);
  }
  const auto size = static_cast<std::uint32_t>(text.size());
  char* entry = allocate(header + text.size(), 1);
  std::memcpy(entry, &size, sizeof size);
  std::memcpy(entry + header, text.data(), text.size());
  if (interning) texts_.add(entry, hash, header);
  return Text(entry, 0);
}

const char* TextPool::internBytes(std::string_view bytes, std::size_t count) {
  constexpr std::size_t header = 8;
  const bool interning = interning_ == Interning::on;
  const std::uint64_t hash = interning ? hashOf(bytes) : 0;
  if (interning) {
    if (const char* found = lists_.find(bytes, hash, header)) return found;
  }
  char* entry = allocate(header + bytes.size(), 8);
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const auto items = static_cast<std::uint32_t>(count);
  std::memcpy(entry, &size, sizeof size);
  std::memcpy(entry + 4, &items, sizeof items);
  std::memcpy(entry + header, bytes.data(), bytes.size());
  if (interning) lists_.add(entry, hash, header);
  return entry;
}

void TextPool::seal() {
  texts_.clear();
  lists_.clear();
}

// Process-wide on purpose, and never freed: a Text or List made outside any decoder (a test's
// record, a text built by hand) may be copied anywhere and outlive every owner, so
// its bytes must stay for as long as the process does.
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

}  // namespace sophos
