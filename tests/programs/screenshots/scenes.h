#pragma once
// The scenes the screenshot program renders: each scripts the controller into one state and,
// where needed, acts on the views (opens a sheet, lays an overlay) once the page is shown.

#include "support/views_harness.h"

#include <QSize>
#include <QString>

#include <functional>
#include <vector>

namespace brimlo::screenshots {

struct Scene {
    QString name;
    // Before start-up: script the runtime link, the identity, the held commands.
    std::function<void(testing::ViewsHarness &)> prepare;
    // After the first page is shown.
    std::function<void(testing::ViewsHarness &)> act;
    // The window sizes to render at; none: the two desktop sizes.
    std::vector<QSize> sizes = {};
};

const std::vector<Scene> &scenes();

} // namespace brimlo::screenshots
