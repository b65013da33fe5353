/*
 * Keeps held notes oldest first in a fixed 16-slot array. push and release both go through remove,
 * so a key is held at most once. The priority decides whether a pushed note takes over and which
 * held note sounds after a release.
 */
#include "zelMonoNoteStack.h"

namespace Zel::Q2 {

void MonoNoteStack::remove(int key)
{
    for (int i = 0; i < _count; ++i) {
        if (_notes[i].key == key) {
            for (int j = i + 1; j < _count; ++j)
                _notes[j - 1] = _notes[j];
            --_count;
            return;
        }
    }
}

bool MonoNoteStack::push(const Note& note)
{
    // Removing first moves a re-pressed key to the newest slot instead of holding it twice.
    remove(note.key);
    // When full, the oldest record is shifted out so that the new note always fits.
    if (_count >= kCapacity) {
        for (int j = 1; j < kCapacity; ++j)
            _notes[j - 1] = _notes[j];
        _count = kCapacity - 1;
    }
    const int before = _count;
    _notes[_count++] = note;

    switch (_priority) {
    // Last (the default) always takes over. First takes over only when nothing was held, and
    // Lowest or Highest only when no held key beats the new one.
    case First: return before == 0;
    case Lowest:
        for (int i = 0; i < before; ++i)
            if (_notes[i].key < note.key)
                return false;
        return true;
    case Highest:
        for (int i = 0; i < before; ++i)
            if (_notes[i].key > note.key)
                return false;
        return true;
    default: return true;
    }
}

const MonoNoteStack::Note* MonoNoteStack::release(int key)
{
    remove(key);
    if (_count == 0)
        return nullptr;
    // Last picks the newest note. The pointer points into the array and stays valid only until the
    // next push or remove.
    int pick = _count - 1;
    switch (_priority) {
    case First: pick = 0; break;
    case Lowest:
        pick = 0;
        for (int i = 1; i < _count; ++i)
            if (_notes[i].key < _notes[pick].key)
                pick = i;
        break;
    case Highest:
        pick = 0;
        for (int i = 1; i < _count; ++i)
            if (_notes[i].key > _notes[pick].key)
                pick = i;
        break;
    default: break;
    }
    return &_notes[pick];
}

} // namespace Zel::Q2
