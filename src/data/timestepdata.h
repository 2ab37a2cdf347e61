#ifndef TIMESTEPDATA_H
#define TIMESTEPDATA_H

#include <vector>

// The grains of one time step of an orientation table, in row order.
class TimeStepData
{
public:
    TimeStepData() = default;

    std::vector<float> eulerAngles; // three per row
    std::vector<float> quaternions; // four per row
    std::vector<int> phases;        // one per row; its length is the row count
    // A row did not read: the block keeps its step's place but says nothing of its grains.
    bool faulty = false;
};

#endif // TIMESTEPDATA_H
