#ifndef HELDDATASET_H
#define HELDDATASET_H

#include "dataset.h"

// A dataset as a window holds it: reserved while the test uses it, freed by the last holder.
class HeldDataset
{
public:
    HeldDataset(const QString& path, int block = 0)
        : ds(new Dataset(path, block))
    {
        if (ds->isValid()) {
            ds->reserve();
        } else {
            delete ds;
            ds = nullptr;
        }
    }
    ~HeldDataset()
    {
        if (ds)
            ds->unreserve();
    }
    HeldDataset(const HeldDataset&) = delete;
    HeldDataset& operator=(const HeldDataset&) = delete;

    Dataset* operator->() const { return ds; }
    Dataset* get() const { return ds; }
    explicit operator bool() const { return ds != nullptr; }

private:
    Dataset* ds;
};

#endif // HELDDATASET_H
