#include "eventloop.h"

#include "cache.h"
#include "filemanager.h"
#include "imageloader.h"
#include "messagebox.h"

#include <QApplication>

int runEventLoop()
{
    const int status = QApplication::exec();
    // Loaders started after the quit request (the rest of a script, a last resize) must have
    // ended before their copies go.
    ImageLoader::stopAll();
    // A failure reported just before the quit is still told, also after an unattended run.
    KVMessagebox::showPosted();
    FileManager::clearTempFiles();
    // The windows keep their datasets to the end, but no step's values are needed any more;
    // the cache's list would go before them and leave the values unreachable.
    Cache::reset();
    return status;
}
