#pragma once
// An editor thread that changes rows while the calling thread, standing in
// for the audio thread, plays blocks. Each of the rounds waits for a block
// after the previous one, so the writes and the blocks interleave; then the
// last rows are set. The blocks go on until the writer is done and at least
// tailBlocks ran, or until a generous deadline. Answers how many blocks ran:
// fewer than rounds means the deadline passed.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace zeltest {

inline int sweepRowsWhilePlaying(int rounds, const std::function<void(int round)>& setRound,
                                 const std::function<void()>& setLast, const std::function<void(int block)>& playBlock,
                                 int tailBlocks = 50)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::atomic<int> blocks{0};
    std::atomic<bool> done{false};
    std::thread editor([&] {
        // Relaxed: the count paces the rounds and orders nothing, as between
        // a host's editor and audio threads.
        int seen = 0;
        for (int round = 0; round < rounds; ++round) {
            while (blocks.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            seen = blocks.load(std::memory_order_relaxed);
            setRound(round);
        }
        setLast();
        done = true;
    });
    int n = 0;
    while ((!done.load() || n < tailBlocks) && std::chrono::steady_clock::now() < deadline) {
        playBlock(n);
        blocks.store(++n, std::memory_order_relaxed);
    }
    editor.join();
    return n;
}

} // namespace zeltest
