#include "eventloop.h"

#include "cache.h"
#include "filemanager.h"
#include "imageloader.h"
#include "messagebox.h"

#include <QApplication>

int runEventLoop()
{
    FileManager::setQuitting(false);
    const int status = QApplication::exec();
    FileManager::setQuitting(true);
    // A failure reported just before the quit is still told, also after an unattended run.
    // Loaders started after the quit request (the rest of a script, a last resize) must have
    // ended before their copies go. A box shown on a screen runs events that may start
    // loaders, and a loader stopped here may have posted a box: twice covers both.
    for (int pass = 0; pass < 2; ++pass) {
        KVMessagebox::showPosted();
        ImageLoader::stopAll();
    }
    FileManager::clearTempFiles();
    // The windows keep their datasets to the end, but no step's values are needed any more;
    // the cache's list would go before them and leave the values unreachable.
    Cache::reset();
    return status;
}
