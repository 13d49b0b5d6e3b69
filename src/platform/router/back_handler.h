#pragma once

namespace qv {

// A page that answers the back action itself: the router view asks the page shown before it closes
// it, so a page with an inner step (a result over its input, an editor over its list) can step back
// inside itself first.
class BackHandler {
public:
    virtual ~BackHandler() = default;
    // True when the page handled back and stays; false lets it be closed.
    virtual bool handleBack() = 0;
};

}  // namespace qv
