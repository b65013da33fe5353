#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class DeferredDeletionQueue;

// What the streaming thread knows of a sampler part: one refill pass over
// its active voices, asking each voice's segment for what it reads next.
class StreamingThreadClient {
public:
    virtual void refill() = 0;

protected:
    ~StreamingThreadClient() = default;
};

// The requests of one voice's refill by its playback state, in order: a
// later mode only when the one before reported every frame present.
// prefetch(mode) → bool is the voice's own (the cell oscillator's).
template <class Prefetch>
void refillVoice(int state, Prefetch&& prefetch)
{
    switch (state) {
    case 0:
    case 1:
    case 2:
        prefetch(state);
        break;
    case 3:
        if (prefetch(0))
            prefetch(7);
        break;
    case 4:
    case 5:
        if (prefetch(1))
            prefetch(7);
        break;
    case 6:
    case 7:
        prefetch(7);
        break;
    case 8:
        prefetch(8);
        break;
    default:
        break;
    }
}

// The one high-priority thread that keeps playing voices supplied: every
// 5 ms it asks each client to refill; the reads happen on this thread under
// the stream cache's lock. A pass holds the client mutex, so removeClient
// returns only once no pass can touch the client any more.
//
// Threads: addClient / removeClient from the sampler parts' constructors
// and destructors; passes on the thread itself (or a test's refillClients).
class StreamingThread {
public:
    static constexpr std::chrono::milliseconds kPeriod{5};

    // Started: passes every period from now on. Not started: a test drives
    // the passes with refillClients.
    explicit StreamingThread(bool start = true, std::chrono::microseconds period = kPeriod);
    // Stops and joins the thread; the client list goes.
    ~StreamingThread();
    StreamingThread(const StreamingThread&) = delete;
    StreamingThread& operator=(const StreamingThread&) = delete;

    // The process's thread, created and started by the first call.
    static StreamingThread& instance();
    // Stops the process's thread (the last plug-in instance terminating).
    static void shutdown();

    void addClient(StreamingThreadClient* client);
    // Removes every registration of the client; waits for a running pass.
    void removeClient(StreamingThreadClient* client);
    // One pass over the clients in registration order.
    void refillClients();
    // Drains the ring between passes, so that a segment a voice let go is
    // never destroyed while a pass reads it.
    int drainBetweenPasses(DeferredDeletionQueue& queue);
    void stop();
    int passes() const { return _passes.load(std::memory_order_relaxed); }

private:
    void run();

    std::chrono::microseconds _period;
    std::atomic<bool> _running{false};
    std::atomic<int> _passes{0};
    std::mutex _mutex;
    std::vector<StreamingThreadClient*> _clients;
    std::mutex _wakeMutex;
    std::condition_variable _wake;
    std::thread _thread;
};
