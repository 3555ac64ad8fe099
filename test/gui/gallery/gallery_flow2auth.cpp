#include "gallery.h"

#include "wizard/flow2authwidget.h"

namespace TWC::Gallery {

// The browser-login widget in the states a user meets, driven through its slots; no flow runs.
void renderFlow2AuthWidget(const Page &page)
{
    {
        Flow2AuthWidget widget;
        widget.beginLogin(nullptr); // as its hosts start it, without a flow here
        widget.slotStatusChanged(Flow2Auth::PollCountdown, 27);
        page.save(&widget, QStringLiteral("flow2authwidget-countdown"));
    }
    {
        Flow2AuthWidget widget;
        widget.beginLogin(nullptr); // as its hosts start it, without a flow here
        widget.slotStatusChanged(Flow2Auth::PollingNow, 0);
        page.save(&widget, QStringLiteral("flow2authwidget-polling"));
    }
    {
        Flow2AuthWidget widget;
        widget.beginLogin(nullptr); // as its hosts start it, without a flow here
        widget.slotStatusChanged(Flow2Auth::LinkCopied, 0);
        page.save(&widget, QStringLiteral("flow2authwidget-linkcopied"));
    }
    {
        Flow2AuthWidget widget;
        widget.beginLogin(nullptr); // as its hosts start it, without a flow here
        widget.slotAuthResult(Flow2Auth::Error,
            QStringLiteral("The server is temporarily unavailable because it is in maintenance mode. Please try again "
                           "once maintenance has finished."),
            QString(), QString());
        page.save(&widget, QStringLiteral("flow2authwidget-error"));
    }
    {
        // As the re-login dialog shows it.
        Flow2AuthWidget widget;
        widget.beginLogin(nullptr); // as its hosts start it, without a flow here
        widget.useCompactLayout();
        widget.slotStatusChanged(Flow2Auth::PollCountdown, 5);
        widget.resize(580, 340);
        page.save(&widget, QStringLiteral("flow2authwidget-compact"));
    }
}

} // namespace TWC::Gallery
