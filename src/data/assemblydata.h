#ifndef ASSEMBLYDATA_H
#define ASSEMBLYDATA_H

#include "timestepdata.h"

#include <QString>

#include <memory>
#include <vector>

// An orientation table ("TabO" file): one block of grains per time step, in file order.
// A file that is missing, unreadable or not a table, and faulty rows, are not reported: the
// table is then empty, or the block with the faulty row is marked faulty, so that the blocks
// after it stay with their own steps.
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
    // Block i had a row that did not read; its vectors are empty. i must be below getSize().
    bool isFaulty(int i) const { return blocks[size_t(i)]->faulty; }

private:
    QString name;
    std::vector<std::unique_ptr<TimeStepData>> blocks;
};

#endif // ASSEMBLYDATA_H
