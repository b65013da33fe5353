// A drag over 50 knobs bound to DSP parameters through a Dispatcher: each
// move emits a value, the parameter takes it and sends it back, the knob
// repaints; the flush and the pump paint the page.

#include "Dispatcher.h"
#include "BenchApplication.h"
#include "qxDSP.h"
#include "qxPoti.h"
#include "qxSharedTypes.h"

#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Builds the 50-row parameter table once and returns the same array on every call. The names live
// in a static vector so the c_str pointers stored in the rows stay valid. All names are pushed
// before any pointer is taken, so no later reallocation can move them.
const qxParameterDescriptor* benchTable()
{
    static const qxParameterTypeFloat amount("%.0f", "%", 0.0f, 100.0f);
    static std::vector<qxParameterDescriptor> rows = [] {
        std::vector<qxParameterDescriptor> r;
        static std::vector<std::string> names;
        for (int i = 0; i < 50; ++i)
            names.push_back("P" + std::to_string(i));
        for (int i = 0; i < 50; ++i)
            r.push_back({i, names[i].c_str(), 0, 0.5f, names[i].c_str(), &amount, nullptr, 0});
        return r;
    }();
    return rows.data();
}

// Fifty parameters that tell their observer of every change.
class BenchDSP : public qxDSP {
public:
    BenchDSP() : qxDSP(nullptr, nullptr)
    {
        setName("Bench");
        // Both counts are 50, matching the rows of benchTable.
        bindParameterTable(benchTable(), 50, 50);
    }
    void setParameter(int32_t index, float value) override
    {
        // An index outside the table is dropped without telling the observer.
        if (index < 0 || index >= totalCount)
            return;
        values[index].store(value);
        // Every accepted change is reported as kValueChanged, which is the one code the Dispatcher
        // sends back to the bound widgets.
        if (observer)
            observer->notify(this, qxObserver::kValueChanged, index, value, nullptr, 0);
    }
    float getParameter(int32_t index) override
    {
        return index >= 0 && index < totalCount ? values[index].load() : 0.0f;
    }
};

// Press and release carry LeftButton as the event's button and a move carries none. Left stays
// held except on release. sendEvent delivers the event synchronously, so the whole press, move and
// release runs inside the timed loop.
void send(QWidget& w, QEvent::Type type, QPoint at)
{
    QMouseEvent e(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton), Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

void BM_DragBoundKnobs(benchmark::State& state)
{
    // Makes sure the offscreen application and its folders exist before any widget is made.
    benchApplication();
    // The DSP is created on the heap and only released after the dispatcher's scope has closed, so
    // the dispatcher and its proxies are gone first.
    auto* dsp = new BenchDSP;
    {
        Dispatcher dispatcher(dsp);
        // Closes the loop: each value the dispatcher reports goes back into the DSP. The DSP then
        // notifies the dispatcher, which sets the knob.
        QObject::connect(&dispatcher, qOverload<zelPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                         [](zelPlugin::IDSPInterface* d, long i, float v) { d->setParameter(int32_t(i), v); });
        qxFrame page;
        page.resize(500, 250);
        page.layers[0].fakePixmap = true;
        // Stored as a void* in a QVariant under the name "dispatcher".
        page.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(&dispatcher)));
        std::vector<qxPoti*> knobs;
        for (int i = 0; i < 50; ++i) {
            auto* knob = new qxPoti(&page);
            // A 10 by 5 grid of 40 by 40 knobs on a 48 by 46 pitch; knob 23, for example, sits at
            // (154, 102).
            knob->setGeometry(10 + (i % 10) * 48, 10 + (i / 10) * 46, 40, 40);
            knob->layers[0].fakePixmap = true;
            knob->layers[0].setTransparentFakePixmap(true);
            knob->layers[0].text = "%.0*100l";
            // "P0" to "P49" match the parameter names of benchTable.
            knob->setProperty("target", QString("P%1").arg(i));
            knobs.push_back(knob);
        }
        page.show();
        // The first show and paint happen before timing starts.
        QApplication::processEvents();
        int step = 0;
        for (auto _ : state) {
            for (qxPoti* knob : knobs) {
                send(*knob, QEvent::MouseButtonPress, {20, 20});
                // Step 0 moves to y 24 and step 1 to y 16, alternately, so the values swing back
                // and forth instead of running into an end of the range.
                send(*knob, QEvent::MouseMove, {20, 20 - (step % 2 ? 4 : -4)});
                send(*knob, QEvent::MouseButtonRelease, {20, 20});
            }
            ++step;
            // The queued repaints become Qt updates here, and processEvents then paints them.
            RepaintScheduler::flushRepaints();
            QApplication::processEvents();
        }
        // One item per knob dragged.
        state.SetItemsProcessed(state.iterations() * 50);
    }
    dsp->release();
}
BENCHMARK(BM_DragBoundKnobs)->Unit(benchmark::kMicrosecond);

} // namespace
