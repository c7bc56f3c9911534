#pragma once
// A root "--runtime" leaves root only when it is asked for TUN capture, which the client (or a
// headless caller) says first, before initialize. The split has to happen before the event loop
// and its threads start, so main reads that first line itself, without buffering past it, and
// hands it on to the channel.

#include <QByteArray>

namespace brimlo::runtime_service {

// The bytes up to and including the first line feed of `fd` (fewer at its end or past the
// longest allowed line). Blocks.
QByteArray readFirstLine(int fd);

// Whether `line` is a "setCaptureMode" request for "tun".
bool asksForTunCapture(const QByteArray &line);

} // namespace brimlo::runtime_service
