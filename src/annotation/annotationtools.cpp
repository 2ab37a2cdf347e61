#include "annotationtools.h"

#include "anchordialoghost.h"
#include "anchorwidget.h"
#include "colorscalefontwidget.h"
#include "colorscalegapwidget.h"
#include "colorscalerangewidget.h"
#include "colorscalesizewidget.h"
#include "customcolorscalewidget.h"
#include "imagewidget.h"
#include "infocontentwidget.h"
#include "infosizewidget.h"
#include "lengthscalesizewidget.h"
#include "ratiomodwidget.h"
#include "scriptrecorder.h"
#include "toolhooks.h"
#include "vectorselectionwidget.h"
#include "vectorsettingswidget.h"
#include "windowhost.h"
#include "zoomwidget.h"

namespace {

class AnchorDialogs : public AnchorDialogHost
{
public:
    void openAnchorDialog(ImageWidget* window, Anchor* anchor) override
    {
        new AnchorWidget(window, anchor);
    }
};

} // namespace

void installAnnotationTools()
{
    // Registers hooks and script handlers only: it runs during static initialisation of the
    // window tests, where other files' globals may not exist yet.
    // The colour bar's menu holds the same entries; forceList tells its one window apart.
    ToolHooks::install(ToolHooks::action(12), [] {
        // The editor records nothing; scripts reach custom maps through files.
        if (ScriptRecorder::enabled())
            ScriptRecorder::record(QStringLiteral("# Custom color scales can be used in scripts by saving them in a "
                                                  "file and calling \"colorscale load <Window ID> <file name>\""));
        CustomColorScaleWidget::getInstance(WindowHost::forceList);
    });
    ToolHooks::install(ToolHooks::action(19), [] { ColorScaleRangeWidget::getInstance(WindowHost::forceList); });
    ToolHooks::install(ToolHooks::action(36), [] { ColorScaleSizeWidget::getInstance(WindowHost::forceList); });
    ToolHooks::install(ToolHooks::action(39), [] { ColorScaleGapWidget::getInstance(WindowHost::forceList); });
    ToolHooks::install(ToolHooks::action(92), [] { ColorScaleFontWidget::getInstance(WindowHost::forceList); });
    ToolHooks::install(ToolHooks::action(38), [] { LengthScaleSizeWidget::getInstance(); });
    ToolHooks::install(ToolHooks::action(46), [] { InfoSizeWidget::getInstance(); });
    ToolHooks::install(ToolHooks::action(89), [] { InfoContentWidget::getInstance(); });
    ToolHooks::install(ToolHooks::action(50), [] { ZoomWidget::getInstance(); });
    ToolHooks::install(ToolHooks::action(52), [] { VectorSelectionWidget::getInstance(); });
    ToolHooks::install(ToolHooks::action(53), [] { VectorSettingsWidget::getInstance(); });
    ToolHooks::install(ToolHooks::action(82), [] { RatioModWidget::getInstance(); });
    static AnchorDialogs anchorDialogs;
    AnchorDialogHost::install(&anchorDialogs);
}
