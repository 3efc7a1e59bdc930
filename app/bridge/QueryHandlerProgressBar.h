#pragma once

#include "bridge/IProgressBarBridge.h"
#include "bridge/QueryHandlerBase.h"

namespace ferrovan {

struct ProgressBarColor;
struct ProgressBarStyle;

// The bridge "dockProgressBarBridge_IPC": the page shows, fills and colours the progress on the
// program's dock entry. Used on the UI thread only.
class CQueryHandlerProgressBar : public CQueryHandlerBase, public IProgressBarBridge {
public:
    CQueryHandlerProgressBar();

    Poco::Any getInterface(int id) override;
    void setProgressBar(IGlobalProgressBar* bar) override;

    // What "setStyle" changes in `style`: the frame's width, corners and colour, and the colours
    // of the states it names. A bad colour member throws; whatever was applied before it stays.
    static void applyStyle(const Json::Value& parameters, ProgressBarStyle& style);
    // A colour as the page gives it: {"r", "g", "b"}, 0xRRGGBB or "#rrggbb". Another type, or a
    // text of the wrong shape (logged), leaves `color` as it was; a member of an object that is
    // not a byte-sized number, or a text that is not hexadecimal, throws.
    static void applyColor(const Json::Value& value, ProgressBarColor& color);

private:
    Json::Value setVisible(const Json::Value& parameters);
    Json::Value setState(const Json::Value& parameters);
    Json::Value setProgress(const Json::Value& parameters);
    Json::Value setStyle(const Json::Value& parameters);

    IGlobalProgressBar* m_bar = nullptr; // not owned
};

} // namespace ferrovan
