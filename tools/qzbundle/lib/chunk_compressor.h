#pragma once
// Compresses an archive's chunks on several threads while the archive is
// still written in order. Chunks are queued in output order, compressed by
// worker threads (zlib, default level, each chunk its own stream) and handed
// back on the queuing thread in the order they were queued, so the output is
// byte for byte what compressing one chunk after the other gives. At most
// `window` chunks are in flight: queuing waits for the oldest one to be
// delivered first, which bounds the memory to a few chunks.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ChunkCompressor {
 public:
  struct Chunk {
    std::vector<uint8_t> plain;
    std::vector<uint8_t> packed;  // the zlib stream, once compressed
    bool compressed = false;      // false: zlib failed (or nothing to compress)
  };
  // Called on the queuing thread, in queue order; false stops the writing.
  using Delivery = std::function<bool(const Chunk& chunk)>;

  // `threads` below 2 compresses each chunk on the caller's thread when it
  // is queued (no worker threads).
  ChunkCompressor(unsigned threads, size_t window);
  ~ChunkCompressor();
  ChunkCompressor(const ChunkCompressor&) = delete;
  ChunkCompressor& operator=(const ChunkCompressor&) = delete;

  // Queues `plain` for compression, then `deliver`. False once a delivery
  // has returned false (nothing further is compressed or delivered then).
  bool QueueChunk(std::vector<uint8_t> plain, Delivery deliver);
  // Queues a delivery without a chunk (for bytes written between chunks),
  // delivered in its place in the order.
  bool QueueAction(const std::function<bool()>& action);
  // Delivers everything queued. False once a delivery has returned false.
  bool Flush();

  // The threads to use when told 0: one per core.
  static unsigned DefaultThreads();

 private:
  enum class State { Pending, Working, Done };
  struct Item {
    Chunk chunk;
    Delivery deliver;
    State state = State::Pending;
  };

  bool Queue(std::unique_ptr<Item> item);
  bool DeliverOldest();    // waits for the oldest item
  bool DeliverFinished();  // delivers the done items at the front
  bool Deliver(std::unique_ptr<Item> item);
  static void Compress(Chunk* chunk);
  void Work();

  size_t window;
  bool failed = false;
  std::mutex mutex;
  std::condition_variable workReady;  // an item to compress, or stopping
  std::condition_variable itemDone;
  std::deque<std::unique_ptr<Item>> items;  // oldest first; guarded by mutex
  bool stopping = false;
  std::vector<std::thread> workers;
};
