#ifndef PAGEWARMER_H
#define PAGEWARMER_H

#include <QtGlobal>

#include <memory>

// Maps the pages of a buffer just allocated on a pool thread while its owner fills it from the
// front: the owner then writes into pages already there instead of faulting in and zeroing each
// one itself. Never writes to the buffer, so whatever the owner has put there stays.
class PageWarmer
{
public:
    // Starts nothing for buffers below minimumBytes, where handing over costs more than it saves.
    PageWarmer(void* buffer, qint64 bytes, qint64 minimumBytes = qint64(8) << 20);
    ~PageWarmer();
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;

    // Ends the warming before the buffer may go away: waits for the piece in hand only, never for
    // a pool thread that has not started yet.
    void finish();
    // Pieces mapped so far; a piece is 2 MiB. For tests and timing tools.
    int piecesDone() const;
    // False where the system cannot map pages without writing to them.
    static bool supported();

    struct State;

private:
    std::shared_ptr<State> state;
};

#endif // PAGEWARMER_H
