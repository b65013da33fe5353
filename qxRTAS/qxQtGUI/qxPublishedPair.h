#pragma once
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

// Two copies of a value: readers on any thread (the audio thread included)
// read the current copy without a lock and without allocating; one writer
// thread publishes a new value into the spare copy and makes it current.
//
// A copy never changes while a reader holds it: the writer waits, sleeping
// 1 ms between looks, until no reader holds the spare copy before writing
// it, and after switching until no reader holds the old one. When publish
// returns, no reader sees anything of the value before it, so objects that
// only the old value referred to may be freed.
template <typename T>
class PublishedPair {
public:
    PublishedPair() = default;
    PublishedPair(const PublishedPair&) = delete;
    PublishedPair& operator=(const PublishedPair&) = delete;

    // Any thread. f(const T&) runs on the current copy; its result is returned.
    template <typename F>
    decltype(auto) read(F&& f) const
    {
        int c;
        for (;;) {
            c = current.load();
            readers[c].fetch_add(1);
            if (current.load() == c)
                break;
            readers[c].fetch_sub(1); // the writer switched meanwhile: take the new copy
        }
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { count.fetch_sub(1); }
        } leave{readers[c]};
        return std::forward<F>(f)(std::as_const(copies[c]));
    }

    // The writer thread only.
    void publish(const T& value)
    {
        const int spare = 1 - current.load();
        waitForReaders(spare);
        copies[spare] = value;
        current.store(spare);
        waitForReaders(1 - spare);
    }

    // The writer thread only: the copy readers see now.
    const T& latest() const { return copies[current.load()]; }

private:
    void waitForReaders(int c) const
    {
        while (readers[c].load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    T copies[2];
    std::atomic<int> current{1};
    mutable std::atomic<int> readers[2]{};
};
