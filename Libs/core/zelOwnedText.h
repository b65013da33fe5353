#pragma once
// A NUL-terminated text owned by one object: a name, a path, an entry text.
// Copies what it is given; null stays null. Not for the audio thread (it
// allocates), except copyTextTo.

#include <cstddef>
#include <memory>

namespace zel {

// A new copy of text (delete[]), or null for null. length: the characters to
// copy, when text is not NUL-terminated there.
char* copyText(const char* text);
char* copyText(const char* text, size_t length);
// Copies text (null: an empty text) into a caller's buffer of size bytes,
// cut to fit and always terminated when size > 0. Allocates nothing.
void copyTextTo(char* out, size_t size, const char* text);

class OwnedText {
public:
    OwnedText() = default;
    explicit OwnedText(const char* text) : _text(copyText(text)) {}
    OwnedText(OwnedText&&) noexcept = default;
    OwnedText& operator=(OwnedText&&) noexcept = default;
    OwnedText(const OwnedText& other) : _text(copyText(other.get())) {}
    OwnedText& operator=(const OwnedText& other)
    {
        if (this != &other)
            assign(other.get());
        return *this;
    }

    const char* get() const { return _text.get(); }
    bool empty() const { return !_text || !_text[0]; }
    explicit operator bool() const { return _text != nullptr; }

    // Copies text; the old text is freed after the copy, so text may point into it.
    void assign(const char* text) { _text.reset(copyText(text)); }
    void assign(const char* text, size_t length) { _text.reset(copyText(text, length)); }
    void reset() { _text.reset(); }
    // Hands the text over (delete[]).
    char* release() { return _text.release(); }

private:
    std::unique_ptr<char[]> _text;
};

} // namespace zel
