/*
 * Runs the refill passes of the streaming thread and keeps the process's single instance. When the
 * constructor starts the thread, run wakes once every period and calls refillClients outside the
 * wake lock. refillClients, removeClient and drainBetweenPasses all take the client mutex, so a
 * drain or a removal waits for a running pass. stop clears the running flag and notifies, then
 * joins. shutdown destroys the instance outside instanceMutex, so that join never holds it.
 */
#include "StreamingThread.h"

#include "DeferredDeletionQueue.h"
#include "ThreadName.h"

#include <algorithm>
#include <memory>

namespace {
std::mutex instanceMutex;
std::unique_ptr<StreamingThread> process;
} // namespace

StreamingThread::StreamingThread(bool start, std::chrono::microseconds period) : _period(period)
{
    if (start) {
        _running = true;
        _thread = std::thread([this] { run(); });
    }
}

StreamingThread::~StreamingThread() { stop(); }

StreamingThread& StreamingThread::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!process)
        process = std::make_unique<StreamingThread>();
    return *process;
}

void StreamingThread::shutdown()
{
    std::unique_ptr<StreamingThread> gone;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        gone = std::move(process);
    }
}

void StreamingThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(_wakeMutex);
        // Set under the wake mutex so the flag cannot change between run's predicate check and its
        // wait, which would lose the notification.
        _running = false;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void StreamingThread::run()
{
    zel::platform::setCurrentThreadName("StreamingThread");
    std::unique_lock<std::mutex> lock(_wakeMutex);
    while (_running) {
        // The predicate ends the wait early on stop; otherwise it returns after the period.
        _wake.wait_for(lock, _period, [&] { return !_running; });
        if (!_running)
            break;
        // The wake lock is released during the pass so stop can take it and set the flag while
        // clients refill.
        lock.unlock();
        refillClients();
        lock.lock();
    }
}

void StreamingThread::addClient(StreamingThreadClient* client)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _clients.push_back(client);
}

void StreamingThread::removeClient(StreamingThreadClient* client)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Removes every copy of a client that was added more than once.
    std::erase(_clients, client);
}

void StreamingThread::refillClients()
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (StreamingThreadClient* client : _clients)
        client->refill();
    _passes.fetch_add(1, std::memory_order_relaxed);
}

int StreamingThread::drainBetweenPasses(DeferredDeletionQueue& queue)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return queue.drain();
}
