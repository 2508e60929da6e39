/*
 * Compresses chunks on worker threads and delivers them on the queuing thread in queue order.
 * Items sit in a deque guarded by `mutex`. A worker claims the first Pending item, marks it
 * Working, compresses it without the lock, then marks it Done and wakes itemDone. The queuing
 * thread delivers from the front only, and waits for the oldest item when the window is full. A
 * false delivery sets `failed`, and every later call then returns false. Actions enter already
 * Done, so they are delivered in their place without being compressed.
 */
#include "chunk_compressor.h"

#include <zlib.h>

#include <algorithm>

ChunkCompressor::ChunkCompressor(unsigned threads, size_t windowSize)
    : window(std::max<size_t>(windowSize, 1)) {
  if (threads < 2) return;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
}

ChunkCompressor::~ChunkCompressor() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the lock so a worker cannot miss it between its check and its wait. Workers return
    // even while items are still Pending, so unflushed chunks are never delivered.
    stopping = true;
  }
  workReady.notify_all();
  for (std::thread& worker : workers) worker.join();
}

unsigned ChunkCompressor::DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when it cannot tell; that becomes 1.
  return cores == 0 ? 1 : cores;
}

void ChunkCompressor::Compress(Chunk* chunk) {
  // The buffer was sized by the queuing thread: a worker allocates nothing.
  uLongf packedSize = uLongf(chunk->packed.size());
  // packedSize goes in as the buffer's capacity and comes back as the stream's length, which the
  // resize keeps. On failure, packed is emptied and compressed is false.
  chunk->compressed = compress2(chunk->packed.data(), &packedSize, chunk->plain.data(),
                                uLong(chunk->plain.size()), Z_DEFAULT_COMPRESSION) == Z_OK;
  chunk->packed.resize(chunk->compressed ? packedSize : 0);
}

void ChunkCompressor::Work() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    Item* next = nullptr;
    // The scan runs from the front, so the oldest Pending item is claimed first.
    workReady.wait(lock, [&] {
      if (stopping) return true;
      for (const std::unique_ptr<Item>& item : items) {
        if (item->state == State::Pending) {
          next = item.get();
          return true;
        }
      }
      return false;
    });
    if (stopping) return;
    next->state = State::Working;
    lock.unlock();
    // The item stays in the deque while it is compressed unlocked, so `next` stays valid. Only the
    // queuing thread pops items, and only once they are Done.
    Compress(&next->chunk);  // the item stays queued until it is Done
    lock.lock();
    next->state = State::Done;
    itemDone.notify_all();
  }
}

bool ChunkCompressor::Deliver(std::unique_ptr<Item> item) {
  // After one failed delivery, every later item is dropped with its unique_ptr without being
  // delivered.
  if (failed) return false;
  if (!item->deliver(item->chunk)) failed = true;
  return !failed;
}

bool ChunkCompressor::DeliverOldest() {
  std::unique_ptr<Item> oldest;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The deque is never empty here. Queue calls this only when items.size() has reached window
    // (at least 1), and Flush only after finding items.
    itemDone.wait(lock, [&] { return items.front()->state == State::Done; });
    oldest = std::move(items.front());
    items.pop_front();
  }
  return Deliver(std::move(oldest));
}

bool ChunkCompressor::DeliverFinished() {
  for (;;) {
    std::unique_ptr<Item> oldest;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Stopping at the first item that is not Done keeps queue order, even when a later item has
      // already finished.
      if (items.empty() || items.front()->state != State::Done) return !failed;
      oldest = std::move(items.front());
      items.pop_front();
    }
    if (!Deliver(std::move(oldest))) return false;
  }
}

bool ChunkCompressor::Queue(std::unique_ptr<Item> item) {
  if (failed) return false;
  // Without workers, an action (already Done) is delivered at once, and a chunk is compressed here
  // first.
  if (workers.empty()) {
    if (item->state == State::Pending) Compress(&item->chunk);
    return Deliver(std::move(item));
  }
  // With window 4 and four items in flight, the fifth queue call first delivers the oldest,
  // waiting for it if needed.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (items.size() < window) break;
    }
    if (!DeliverOldest()) return false;
  }
  const bool compress = item->state == State::Pending;
  {
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(std::move(item));
  }
  // Only a Pending item needs a worker; an action waits until it reaches the front.
  if (compress) workReady.notify_one();
  // Finished items at the front go out now, so deliveries keep pace with queuing without blocking.
  return DeliverFinished();
}

bool ChunkCompressor::QueueChunk(std::vector<uint8_t> plain, Delivery deliver) {
  auto item = std::make_unique<Item>();
  // compressBound gives the largest stream zlib can produce for this input length.
  item->chunk.packed.resize(compressBound(uLong(plain.size())));
  item->chunk.plain = std::move(plain);
  item->deliver = std::move(deliver);
  return Queue(std::move(item));
}

bool ChunkCompressor::QueueAction(const std::function<bool()>& action) {
  auto item = std::make_unique<Item>();
  // Born Done, so no worker claims it; it is delivered once everything queued before it has been.
  item->state = State::Done;
  item->deliver = [action](const Chunk&) { return action(); };
  return Queue(std::move(item));
}

// Waits for each item in turn, front first, and returns !failed once the deque is empty.
bool ChunkCompressor::Flush() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (items.empty()) return !failed;
    }
    if (!DeliverOldest()) return false;
  }
}
