/*
 * Checks FormulaProgram, which evaluates a formula over a run of values at once, against muParser
 * evaluating it value by value. Formulas made of the four basic operations and small whole powers
 * must compile and give the same bits; others must be refused, so that the parser keeps them. A
 * program is compiled from a parser whose variables point into one block of values, then filled
 * through input() and run with evaluate().
 */
#include "formulaprogram.h"

#include <muParser.h>

#include <QtTest>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {
constexpr int variableCount = 6;
// The position of a name is also the number of its row in the block of values, and the index
// passed to reads() and input().
const char* const names[variableCount] = {"a", "b", "c", "d", "t", "x"};

// Values as the window gives them (floats widened) mixed with the awkward ones: signed zeros,
// infinities, NaN, subnormals, extremes and wide doubles.
double draw(std::mt19937_64& random)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Of ten kinds, four are widened floats, one small whole numbers, one signed zeros, one
    // special values and three wide doubles.
    const int kind = int(random() % 10);
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3:
        // The remainder becomes a double before 6 is taken off, since an unsigned difference would
        // wrap round. The scale runs from 1e-6 to 1e6.
        return double(float(unit(random) * std::pow(10.0, double(random() % 13) - 6.0)));
    case 4:
        return double(int(random() % 9) - 4);
    case 5:
        return random() % 2 ? 0.0 : -0.0;
    case 6: {
        const double special[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min(),
                                  -DBL_MIN, DBL_MAX, double(FLT_MAX), double(FLT_MIN)};
        return special[random() % 8];
    }
    default:
        // Scales from 2^-600 to 2^599 make squares and products overflow to infinity or vanish to
        // zero.
        return unit(random) * std::pow(2.0, double(int(random() % 1200) - 600));
    }
}
} // namespace

class TestFormulaProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every value bit for bit that of the parser evaluating it alone, over runs of several lengths.
    void sameValuesAsTheParser_data()
    {
        QTest::addColumn<QString>("formula");
        for (const char* formula :
             {"a+b-c", "a-b*c+d/t", "(a+b)*(c-d)/2", "a*2+3", "1-a", "2*a+a", "a/b/c/d", "a^2+b^3-c^4+d^4",
              "x*a-(b-c)*(d+t)", "((a))", "3", "a+1e-7*b", "a*0.1-b/3", "a*a+b*b-(c-d)*(c+d)", "7/a-a/7+2*(b-1)"})
            QTest::newRow(formula) << QString::fromLatin1(formula);
    }

    void sameValuesAsTheParser()
    {
        QFETCH(QString, formula);
        const std::string text = formula.toStdString();
        // Variable m has its row from m * run on, and bulk binds each name to the start of its
        // row. The parser named alone reads the same variables from single, one value each.
        std::vector<double> values(size_t(variableCount) * FormulaProgram::run);
        mu::Parser bulk;
        double single[variableCount] = {};
        mu::Parser alone;
        for (int m = 0; m < variableCount; ++m) {
            bulk.DefineVar(names[m], values.data() + m * FormulaProgram::run);
            alone.DefineVar(names[m], &single[m]);
        }
        bulk.SetExpr(text);
        alone.SetExpr(text);
        // muParser builds its bytecode at the first evaluation, not in SetExpr(), so bulk is
        // evaluated once before it is compiled.
        bulk.Eval();
        FormulaProgram program;
        QVERIFY(program.compile(bulk, values.data(), FormulaProgram::run, variableCount));
        std::mt19937_64 random(qHash(formula));
        for (int round = 0; round < 400; ++round) {
            // Lengths go from the full run down to six less, so runs that do not fill the block
            // are covered too.
            const int n = FormulaProgram::run - round % 7;
            for (double& v : values)
                v = draw(random);
            for (int m = 0; m < variableCount; ++m) {
                // A variable the formula does not use has no input to fill. Only the first n
                // values are copied, as many as are evaluated.
                if (program.reads(m))
                    std::memcpy(program.input(m), values.data() + m * FormulaProgram::run, sizeof(double) * size_t(n));
            }
            const double* result = program.evaluate(n);
            for (int i = 0; i < n; ++i) {
                for (int m = 0; m < variableCount; ++m)
                    single[m] = values[size_t(m * FormulaProgram::run + i)];
                const double want = alone.Eval();
                // Comparing bits treats equal NaNs as equal and tells -0.0 from 0.0; the ==
                // operator does neither.
                if (std::memcmp(&want, &result[i], sizeof(double)) != 0)
                    QFAIL(qPrintable(QString("a=%1 b=%2 c=%3 d=%4 t=%5 x=%6: %7 instead of %8")
                                         .arg(single[0], 0, 'g', 17)
                                         .arg(single[1], 0, 'g', 17)
                                         .arg(single[2], 0, 'g', 17)
                                         .arg(single[3], 0, 'g', 17)
                                         .arg(single[4], 0, 'g', 17)
                                         .arg(single[5], 0, 'g', 17)
                                         .arg(result[i], 0, 'g', 17)
                                         .arg(want, 0, 'g', 17)));
            }
        }
    }

    // Functions, powers beyond four, signs, comparisons, conditions and variables not in the block
    // are left to the parser.
    void othersStayWithTheParser_data()
    {
        QTest::addColumn<QString>("formula");
        for (const char* formula : {"sin(a)*b/(1+c*c)", "-a", "a^5", "a^b", "a<b", "a>0?b:c", "a&&b", "sum(a,b,c)",
                                    "abs(a)+b", "min(a,b)", "a+outside"})
            QTest::newRow(formula) << QString::fromLatin1(formula);
    }

    void othersStayWithTheParser()
    {
        QFETCH(QString, formula);
        std::vector<double> values(size_t(variableCount) * FormulaProgram::run, 1.0);
        // This variable lies apart from the block, so there is no row from which a program could
        // read it.
        double outside = 2;
        mu::Parser parser;
        for (int m = 0; m < variableCount; ++m)
            parser.DefineVar(names[m], values.data() + m * FormulaProgram::run);
        parser.DefineVar("outside", &outside);
        parser.SetExpr(formula.toStdString());
        parser.Eval();
        FormulaProgram program;
        QVERIFY(!program.compile(parser, values.data(), FormulaProgram::run, variableCount));
        // After a refusal the program must also say that it is not ready, so that a caller asking
        // later falls back to the parser.
        QVERIFY(!program.ready());
    }
};

QTEST_GUILESS_MAIN(TestFormulaProgram)
#include "tst_formulaprogram.moc"
