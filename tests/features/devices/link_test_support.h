#pragma once

// Shared pieces of the phone-link tests: a loopback server whose first connection becomes the
// PC's end, and a way to read the code of a failed future.

#include "features/devices/link/frame_socket.h"
#include "features/devices/link/link_exception.h"
#include "support/event_loop_wait.h"
#include "test_phone.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace tervix::testing {

// The code of the LinkException the future fails with; "ok" when it succeeds, the type's name
// for any other failure.
template <typename T> QString failureCode(QFuture<T> future) {
    try {
        await(future);
        return QStringLiteral("ok");
    } catch (const LinkException& error) {
        return error.code();
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
}

// A phone connected over loopback to a server socket that the test takes as the PC's end.
class LoopbackPair {
public:
    LoopbackPair() {
        EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
        phone = std::make_unique<TestPhone>(_server.serverPort());
        EXPECT_TRUE(waitUntil([this] { return _server.hasPendingConnections(); }));
    }
    // The accepted connection (once).
    QTcpSocket* take() { return _server.nextPendingConnection(); }

    std::unique_ptr<TestPhone> phone;

private:
    QTcpServer _server;
};

} // namespace tervix::testing
