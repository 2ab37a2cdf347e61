#pragma once

#include <cstddef>
#include <vector>

namespace mu {
class ParserBase;
}

// A formula whose parser code holds only variables, numbers and + - * /, run as plain loops over
// runs of values. Each loop does the double operations the parser's own code does, in its order,
// so the values are bit for bit those of the parser's evaluation; anything else stays with the parser.
class FormulaProgram
{
public:
    static constexpr int run = 256;

    // Reads the code of a parser that has been evaluated once. The parser's variable m lives at
    // base + m * stride, for m below `variables`. False, and nothing to run, for any other code.
    bool compile(const mu::ParserBase& parser, const double* base, int stride, int variables);
    bool ready() const { return resultSlot >= 0; }
    void clear();

    // Whether the code reads variable m at all.
    bool reads(int variable) const;
    // Where the next evaluation reads up to `run` values of variable m.
    double* input(int variable) { return slot(inputs[std::size_t(variable)]); }
    // Sets all `run` entries of a variable that holds one value for a whole evaluation.
    void setConstant(int variable, double value);
    // Evaluates the first n (at most `run`) entries; the result holds n values until the next call.
    const double* evaluate(int n);

private:
    enum class Operation { Add, Subtract, Multiply, Divide, MultiplyAdd, Square, Cube, Fourth };
    struct Step
    {
        Operation operation;
        int target, left, right;
        double factor, offset;
    };
    double* slot(int index) { return buffers.data() + std::size_t(index) * run; }
    int addSlot() { return slotCount++; }
    bool clearFailed();

    std::vector<Step> steps;
    std::vector<int> inputs; // slot of each variable, -1 where the code does not read it
    std::vector<double> buffers;
    int slotCount = 0;
    int resultSlot = -1;
};
