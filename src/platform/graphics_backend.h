#pragma once
// Which renderer draws the window. Without a GPU (a virtual machine, a remote session, a missing
// driver) OpenGL falls back to a rasterizer on the CPU that redraws the whole window for every
// frame; Qt Quick's own software renderer redraws only what changed, starts faster and needs
// less memory.

#include <QString>

namespace brimlo {

// Whether the folder of the machine's display devices (/dev/dri) offers a render or card node
// that this user may open.
bool hasUsableGpuNode(const QString &deviceDirectory);

// Chooses the software renderer where no GPU can be used. Call before the first Qt Quick window
// exists. A backend chosen by the user through Qt's own variables is left as it is.
void chooseQuickBackend();

} // namespace brimlo
