// FormulaProgram: arithmetic formulas run as loops over runs of values.

#include "formulaprogram.h"

#include <muParserBase.h>

#include <cstdint>
#include <utility>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
// Turns the parser's code for a formula into a list of steps over numbered slots and runs each
// step over a whole run of values. Compiling replays the parser's stack with slot numbers in place
// of values, so evaluating needs no stack. Variables and numbers have slots that no step writes
// to, while results go to slots shared by stack height. A caller compiles first, fills the inputs
// the code reads, then evaluates, repeating the last two for further runs. Code that cannot be
// translated leaves the program cleared.
#define KV_ORDERED_SSE2 1
#endif

namespace {
// The parser's code puts the left operand first, and x86 returns the first operand's NaN when both
// are NaN. A compiler may swap the operands of + and *, so here the instruction itself keeps the order.
#ifdef KV_ORDERED_SSE2
inline __m128d add(__m128d left, __m128d right)
{
    // The "+x" constraint makes left both the first source and the destination, so it is left's
    // NaN that survives.
    asm("addpd %1, %0" : "+x"(left) : "x"(right));
    return left;
}
inline __m128d multiply(__m128d left, __m128d right)
{
    asm("mulpd %1, %0" : "+x"(left) : "x"(right));
    return left;
}
inline double add(double left, double right)
{
    asm("addsd %1, %0" : "+x"(left) : "x"(right));
    return left;
}
inline double multiply(double left, double right)
{
    asm("mulsd %1, %0" : "+x"(left) : "x"(right));
    return left;
}
#else
inline double add(double left, double right)
{
    return left + right;
}
inline double multiply(double left, double right)
{
    return left * right;
}
#endif

// The operation is called with pairs of values and with single ones, so it has to accept both. The
// output may be the same slot as an operand, because entries are loaded before the same entries
// are stored.
template <typename Operation>
void inOrder(double* out, const double* left, const double* right, int n, Operation operation)
{
    // Both loops share the index: with n = 5 the pairs cover 0 to 3 and the second loop does entry
    // 4.
    int i = 0;
#ifdef KV_ORDERED_SSE2
    for (; i + 2 <= n; i += 2)
        _mm_storeu_pd(out + i, operation(_mm_loadu_pd(left + i), _mm_loadu_pd(right + i)));
#endif
    for (; i < n; ++i)
        out[i] = operation(left[i], right[i]);
}
} // namespace

void FormulaProgram::clear()
{
    steps.clear();
    inputs.clear();
    buffers.clear();
    slotCount = 0;
    resultSlot = -1;
}

bool FormulaProgram::compile(const mu::ParserBase& parser, const double* base, int stride, int variables)
{
    clear();
    const mu::ParserByteCode& code = parser.GetByteCode();
    if (code.GetSize() == 0 || stride <= 0 || variables <= 0)
        return false;
    inputs.assign(size_t(variables), -1);
    std::vector<std::pair<int, double>> constants;
    std::vector<int> stack;   // the slot each entry of the parser's stack is held in
    std::vector<int> working; // the slot results are written to at each stack height
    // Maps an address to its variable's slot, adding the slot at the first read and sharing it
    // afterwards. With stride 4 a variable takes 32 bytes, so 64 bytes past base is variable 2,
    // while 40 bytes past leaves a remainder and gives -1. The test against first comes before the
    // subtraction, which would wrap around.
    auto variableSlot = [&](const double* pointer) {
        // Addresses compared as numbers: the parser may hold variables that are not ours.
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(pointer);
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(base);
        const std::uintptr_t size = sizeof(double) * std::uintptr_t(stride);
        if (at < first || (at - first) % size != 0 || (at - first) / size >= std::uintptr_t(variables))
            return -1;
        int& input = inputs[size_t((at - first) / size)];
        if (input < 0)
            input = addSlot();
        return input;
    };
    // One slot per stack height is enough, as a result is no longer needed once it is popped. In
    // x*y + z*w the first product goes to height 0, the second to height 1, and the sum back to
    // height 0.
    auto workingSlot = [&](size_t height) {
        while (working.size() <= height)
            working.push_back(addSlot());
        return working[height];
    };
    const mu::SToken* token = code.GetBase();
    bool ended = false;
    for (size_t i = 0; i < code.GetSize() && !ended; ++i, ++token) {
        switch (token->Cmd) {
        case mu::cmVAR: {
            const int input = variableSlot(token->Val.ptr);
            if (input < 0)
                return clearFailed();
            stack.push_back(input);
            break;
        }
        case mu::cmVAL: {
            // Only the slot number is settled here; the value waits in constants because the
            // buffers have no storage yet.
            const int constant = addSlot();
            constants.emplace_back(constant, token->Val.data2);
            stack.push_back(constant);
            break;
        }
        case mu::cmVARMUL:
        case mu::cmVARPOW2:
        case mu::cmVARPOW3:
        case mu::cmVARPOW4: {
            const int input = variableSlot(token->Val.ptr);
            if (input < 0)
                return clearFailed();
            const Operation operation = token->Cmd == mu::cmVARMUL ? Operation::MultiplyAdd
                : token->Cmd == mu::cmVARPOW2                      ? Operation::Square
                : token->Cmd == mu::cmVARPOW3                      ? Operation::Cube
                                                                   : Operation::Fourth;
            // Nothing is popped for these tokens, so the result lies at the current height, taken
            // before the push.
            const int target = workingSlot(stack.size());
            steps.push_back({operation, target, input, -1, token->Val.data, token->Val.data2});
            stack.push_back(target);
            break;
        }
        case mu::cmADD:
        case mu::cmSUB:
        case mu::cmMUL:
        case mu::cmDIV: {
            if (stack.size() < 2)
                return clearFailed();
            // The right operand is on top of the stack, which matters for subtraction and
            // division.
            const int right = stack.back();
            stack.pop_back();
            const int left = stack.back();
            stack.pop_back();
            const Operation operation = token->Cmd == mu::cmADD ? Operation::Add
                : token->Cmd == mu::cmSUB                       ? Operation::Subtract
                : token->Cmd == mu::cmMUL                       ? Operation::Multiply
                                                                : Operation::Divide;
            // After both pops the height is the left operand's, so a step may write over its own
            // left input.
            const int target = workingSlot(stack.size());
            steps.push_back({operation, target, left, right, 0.0, 0.0});
            stack.push_back(target);
            break;
        }
        case mu::cmEND:
            ended = true;
            break;
        default:
            return clearFailed();
        }
    }
    if (!ended || stack.size() != 1)
        return clearFailed();
    // Allocated only now that the slot count is final. For x*y + 2 the slots are x, y, the product
    // and the number: 4 slots, 1024 doubles, with the number's run starting at 768.
    buffers.assign(size_t(slotCount) * run, 0.0);
    for (const auto& constant : constants) {
        double* values = slot(constant.first);
        for (int i = 0; i < run; ++i)
            values[i] = constant.second;
    }
    // Set last, as this is what makes ready() true. For a formula that is just a variable it is
    // the input slot itself, with no steps.
    resultSlot = stack.back();
    return true;
}

bool FormulaProgram::clearFailed()
{
    clear();
    return false;
}

bool FormulaProgram::reads(int variable) const
{
    return variable >= 0 && variable < int(inputs.size()) && inputs[size_t(variable)] >= 0;
}

void FormulaProgram::setConstant(int variable, double value)
{
    // The variable must be one that reads() confirms, since input() uses its slot number
    // unchecked. The values last over later evaluations because no step writes to an input slot.
    double* values = input(variable);
    for (int i = 0; i < run; ++i)
        values[i] = value;
}

const double* FormulaProgram::evaluate(int n)
{
    // The order of the steps matters, as later ones reuse the slots of earlier results.
    for (const Step& step : steps) {
        double* out = slot(step.target);
        // The right slot is looked up only in the cases with two operands; it is -1 in the others.
        const double* a = slot(step.left);
        // Written as the parser's code writes them (left op right, v * factor + offset, v * v * v),
        // and built without contraction into fused multiply-adds, so each value rounds as there.
        switch (step.operation) {
        case Operation::Add:
            inOrder(out, a, slot(step.right), n, [](auto l, auto r) { return add(l, r); });
            break;
        case Operation::Subtract: {
            const double* b = slot(step.right);
            // Operands of a subtraction cannot be swapped, so a plain loop will do.
            for (int i = 0; i < n; ++i)
                out[i] = a[i] - b[i];
            break;
        }
        case Operation::Multiply:
            inOrder(out, a, slot(step.right), n, [](auto l, auto r) { return multiply(l, r); });
            break;
        case Operation::Divide: {
            const double* b = slot(step.right);
            for (int i = 0; i < n; ++i)
                out[i] = a[i] / b[i];
            break;
        }
        case Operation::MultiplyAdd: {
            const double factor = step.factor, offset = step.offset;
            for (int i = 0; i < n; ++i)
                out[i] = add(multiply(a[i], factor), offset);
            break;
        }
        case Operation::Square:
            for (int i = 0; i < n; ++i)
                out[i] = a[i] * a[i];
            break;
        case Operation::Cube:
            for (int i = 0; i < n; ++i)
                out[i] = a[i] * a[i] * a[i];
            break;
        case Operation::Fourth:
            // Multiplied from left to right; squaring the square could round differently.
            for (int i = 0; i < n; ++i)
                out[i] = a[i] * a[i] * a[i] * a[i];
            break;
        }
    }
    return slot(resultSlot);
}
