#ifndef ASSEMBLYDATA_H
#define ASSEMBLYDATA_H

#include "timestepdata.h"

#include <QString>

#include <memory>
#include <vector>

// An orientation table ("TabO" file): one block of grains per time step, in file order.
// A file that is missing, unreadable or not a table, and faulty rows, are not reported;
// they only leave the table shorter or empty.
class AssemblyData
{
public:
    explicit AssemblyData(const QString& path);
    AssemblyData(const AssemblyData&) = delete;
    AssemblyData& operator=(const AssemblyData&) = delete;

    quint64 getSize() const { return blocks.size(); }
    // i must be below getSize().
    const std::vector<float>* getEulerAngles(int i) const { return &blocks[size_t(i)]->eulerAngles; }
    const std::vector<float>* getQuaternions(int i) const { return &blocks[size_t(i)]->quaternions; }
    const std::vector<int>* getPhases(int i) const { return &blocks[size_t(i)]->phases; }

private:
    QString name;
    std::vector<std::unique_ptr<TimeStepData>> blocks;
};

#endif // ASSEMBLYDATA_H
