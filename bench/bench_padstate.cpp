// Cost of one PadState operation on the key path, the output being a sink that only counts.
#include "model/PadState.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string_view>

using namespace tovrin;

namespace {

class CountingOutput final : public PadOutput
{
public:
    void send(QByteArrayView line) override { bytes += line.size(); }
    qsizetype bytes = 0;
};

const InputSource phone = InputSource::phone(QUuid::fromString(QStringView(u"{6b1e5f1c-3c1f-4f86-9a8e-0d1f2a3b4c5d}")));

void pressRelease(benchmark::State &state)
{
    CountingOutput output;
    PadState pad(output);
    for (auto _ : state) {
        pad.press(PadButton::zl, InputSource::keyboard());
        pad.release(PadButton::zl, InputSource::keyboard());
    }
    state.SetItemsProcessed(state.iterations() * 2);
    benchmark::DoNotOptimize(output.bytes);
}
BENCHMARK(pressRelease);

void pressHeldByAnother(benchmark::State &state)
{
    // The common multi-source case: the merged state does not change, nothing is sent.
    CountingOutput output;
    PadState pad(output);
    pad.press(PadButton::a, phone);
    for (auto _ : state) {
        pad.press(PadButton::a, InputSource::keyboard());
        pad.release(PadButton::a, InputSource::keyboard());
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(pressHeldByAnother);

void setStickMoving(benchmark::State &state)
{
    CountingOutput output;
    PadState pad(output);
    pad.setStick(StickSide::left, {0.2, 0.1}, phone);
    double x = 0;
    for (auto _ : state) {
        x = x > 0.9 ? -0.9 : x + 0.001;
        pad.setStick(StickSide::left, {x, 0.5}, InputSource::keyboard());
    }
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(output.bytes);
}
BENCHMARK(setStickMoving);

void setStickUnchanged(benchmark::State &state)
{
    CountingOutput output;
    PadState pad(output);
    for (auto _ : state)
        pad.setStick(StickSide::right, {0.3, -0.4}, phone);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(setStickUnchanged);

// Fixed-count loops for instruction counting under callgrind (bench/count-instructions.sh); the
// names are what the script toggles collection on.
constexpr int fixedCalls = 100000;

extern "C" __attribute__((noinline)) void tovrinFixedPress(PadState &pad)
{
    for (int i = 0; i < fixedCalls; ++i) {
        pad.press(PadButton::zl, InputSource::keyboard());
        pad.release(PadButton::zl, InputSource::keyboard());
    }
}

extern "C" __attribute__((noinline)) void tovrinFixedStick(PadState &pad)
{
    double x = 0;
    for (int i = 0; i < fixedCalls; ++i) {
        x = x > 0.9 ? -0.9 : x + 0.001;
        pad.setStick(StickSide::left, {x, 0.5}, InputSource::keyboard());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "--fixed") {
        CountingOutput output;
        PadState pad(output);
        tovrinFixedPress(pad);
        tovrinFixedStick(pad);
        std::printf("%d calls each; %lld bytes out\n", fixedCalls, static_cast<long long>(output.bytes));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
