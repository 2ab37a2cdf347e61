#include "annotationtools.h"

#include "anchordialoghost.h"
#include "anchorwidget.h"
#include "imagewidget.h"
#include "toolhooks.h"
#include "vectorselectionwidget.h"

namespace {

class AnchorDialogs : public AnchorDialogHost
{
public:
    void openAnchorDialog(ImageWidget* window, Anchor* anchor) override
    {
        new AnchorWidget(window, anchor, window->getAnchors());
    }
};

} // namespace

void installAnnotationTools()
{
    // Registers hooks and script handlers only: it runs during static initialisation of the
    // window tests, where other files' globals may not exist yet.
    static AnchorDialogs anchorDialogs;
    AnchorDialogHost::install(&anchorDialogs);
    ToolHooks::install(ToolHooks::action(52), [] { VectorSelectionWidget::getInstance(); });
}
