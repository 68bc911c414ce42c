#include "net.h"

#include "Common.h"
#include "EventWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening control on an ephemeral port that accepts every connection on a control of its own.
class SocketControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener.SetLocalPort(0);
        ASSERT_TRUE(listener.Listen()) << listener.ErrorString().toStdString();
        QObject::connect(&listener, &net::SocketControl::ConnectionRequest, [this](qintptr id) {
            if (!acceptAll) return;
            auto c = std::make_unique<net::SocketControl>();
            if (c->Accept(id)) accepted.push_back(std::move(c));
        });
    }

    std::unique_ptr<QTcpSocket> connectClient() {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, listener.LocalPort());
        EXPECT_TRUE(client->waitForConnected(3000));
        return client;
    }

    net::SocketControl listener;
    bool acceptAll = true;
    std::vector<std::unique_ptr<net::SocketControl>> accepted;
};

TEST_F(SocketControlTest, ListensOnEphemeralPortAndAcceptsOnAnotherControl) {
    EXPECT_EQ(listener.State(), net::StateListening);
    EXPECT_NE(listener.LocalPort(), 0);
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    EXPECT_EQ(accepted[0]->State(), net::StateConnected);
    EXPECT_EQ(accepted[0]->LocalPort(), listener.LocalPort());
}

TEST_F(SocketControlTest, ListenFailsWhenThePortIsTaken) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::Any, 0));
    net::SocketControl second;
    second.SetLocalPort(other.serverPort());
    EXPECT_FALSE(second.Listen());
    EXPECT_FALSE(second.ErrorString().isEmpty());
    EXPECT_EQ(second.State(), net::StateClosed);
}

TEST_F(SocketControlTest, ConnectionNobodyAcceptsIsClosed) {
    acceptAll = false;
    auto client = connectClient();
    EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(SocketControlTest, AcceptOfUnknownRequestFails) {
    net::SocketControl c;
    EXPECT_FALSE(c.Accept(123456));
    EXPECT_EQ(c.State(), net::StateClosed);
}

TEST_F(SocketControlTest, DataArrivesAndIsSentWithSendCompleteAfterwards) {
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    net::SocketControl& s = *accepted[0];
    QByteArray received;
    int sendComplete = 0;
    QObject::connect(&s, &net::SocketControl::DataArrival, [&](qint64 total) {
        EXPECT_EQ(total, s.BytesReceived());
        received += s.GetData();
        EXPECT_EQ(s.BytesReceived(), 0);
    });
    QObject::connect(&s, &net::SocketControl::SendComplete, [&] { ++sendComplete; });

    client->write("hello");
    ASSERT_TRUE(waitUntil([&] { return received == "hello"; }));

    s.SendData("abc");
    s.SendData("def");
    EXPECT_EQ(sendComplete, 0) << "raised from the event loop, not inside SendData";
    QByteArray atClient;
    ASSERT_TRUE(waitUntil([&] {
        atClient += client->readAll();
        return atClient == "abcdef" && sendComplete >= 1;
    }));
}

TEST_F(SocketControlTest, BytesSentBeforeAcceptAreAnnouncedAfterIt) {
    acceptAll = false;
    net::SocketControl late;
    QByteArray received;
    QObject::connect(&late, &net::SocketControl::DataArrival, [&] { received += late.GetData(); });
    QObject::connect(&listener, &net::SocketControl::ConnectionRequest, [&](qintptr id) {
        // The request waits while the page's first bytes come in.
        waitUntil([] { return false; }, 100);
        late.Accept(id);
    });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.LocalPort());
    ASSERT_TRUE(client.waitForConnected(kEventWaitMs));
    client.write("early");
    client.flush();
    EXPECT_TRUE(waitUntil([&] { return received == "early"; }));
}

TEST_F(SocketControlTest, PeerCloseIsReportedOnceAndStateIsClosing) {
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    net::SocketControl& s = *accepted[0];
    int closes = 0, errors = 0;
    QObject::connect(&s, &net::SocketControl::PeerClosed, [&] { ++closes; });
    QObject::connect(&s, &net::SocketControl::Error, [&] { ++errors; });
    client->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
    EXPECT_EQ(s.State(), net::StateClosing);
    EXPECT_EQ(errors, 0);
    s.Close();
    EXPECT_EQ(s.State(), net::StateClosed);
}

TEST_F(SocketControlTest, CloseLetsQueuedBytesOutFirst) {
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    net::SocketControl& s = *accepted[0];
    const QByteArray big(3 * 1024 * 1024, 'x');
    s.SendData(big);
    s.Close();
    EXPECT_EQ(s.State(), net::StateClosed);
    QByteArray atClient;
    ASSERT_TRUE(waitUntil([&] {
        atClient += client->readAll();
        return client->state() == QAbstractSocket::UnconnectedState;
    }));
    atClient += client->readAll();
    EXPECT_EQ(atClient.size(), big.size());
}

TEST_F(SocketControlTest, RequestedArrivalIsRaisedAgainForBytesLeftUnread) {
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    net::SocketControl& s = *accepted[0];
    int arrivals = 0;
    QByteArray received;
    QObject::connect(&s, &net::SocketControl::DataArrival, [&](qint64) {
        // The first turn leaves the bytes and asks to be told again.
        if (++arrivals == 1) {
            s.RequestDataArrival();
            return;
        }
        received += s.GetData();
    });
    client->write("later");
    ASSERT_TRUE(waitUntil([&] { return received == "later"; }));
    EXPECT_EQ(arrivals, 2);
}

TEST_F(SocketControlTest, CloseWhileThePeerStillSendsDeliversTheLastBytes) {
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    net::SocketControl& s = *accepted[0];
    // The peer sends much that is never read; closing must not reset the connection under the
    // last bytes sent to it.
    client->write(QByteArray(4 * 1024 * 1024, 'p'));
    waitUntil([] { return false; }, 50);
    s.SendData("last words");
    s.Close();
    QByteArray atClient;
    ASSERT_TRUE(waitUntil([&] {
        atClient += client->readAll();
        return client->state() == QAbstractSocket::UnconnectedState || atClient.size() >= 10;
    }));
    EXPECT_EQ(atClient, QByteArray("last words"));
}

// How a plain client socket saw its connection end: what it read, and whether the end was an
// orderly close (read gave 0) or a reset (ECONNRESET).
struct PeerEnd {
    int fd = -1;
    QByteArray data;
    bool ended = false;
    bool reset = false;
};

// Reads what has arrived without blocking; true once the connection has ended either way.
bool drain(PeerEnd& p) {
    char buf[256];
    while (!p.ended) {
        const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            p.data.append(buf, n);
        } else if (n == 0) {
            p.ended = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;
        } else if (errno != EINTR) {
            p.ended = true;
            p.reset = errno == ECONNRESET;
        }
    }
    return true;
}

// Connections closed while their peers neither read nor close would each keep a descriptor for
// the whole linger time; beyond the bound the oldest are reset.
TEST_F(SocketControlTest, LingeringConnectionsAreBounded) {
    constexpr int kConnections = net::SocketControl::kMaxLingering + 20;
    std::vector<PeerEnd> peers(kConnections);
    for (int k = 0; k < kConnections; ++k) {
        peers[k].fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(peers[k].fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener.LocalPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(peers[k].fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ASSERT_TRUE(waitUntil([&] { return accepted.size() == size_t(k + 1); }));
    }
    for (auto& c : accepted) {
        c->SendData(QByteArray("last words"));
        c->Close();
    }
    EXPECT_LE(net::SocketControl::LingeringCount(), net::SocketControl::kMaxLingering);
    // The newest closed connections deliver their last bytes and end in an orderly close; the
    // oldest, beyond the bound, are reset.
    ASSERT_TRUE(waitUntil([&] {
        bool all = true;
        for (auto& p : peers)
            all = drain(p) && all;
        return all;
    }));
    for (int k = 0; k < kConnections; ++k) {
        SCOPED_TRACE(k);
        if (k < kConnections - net::SocketControl::kMaxLingering) {
            EXPECT_TRUE(peers[k].reset);
        } else {
            EXPECT_FALSE(peers[k].reset);
            EXPECT_EQ(peers[k].data, QByteArray("last words"));
        }
        ::close(peers[k].fd);
    }
}

TEST_F(SocketControlTest, AbortDropsWhatWaitsAndLingersNot) {
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    client->setReadBufferSize(1);
    accepted[0]->SendData(QByteArray(32 * 1024 * 1024, 'x'));
    ASSERT_TRUE(waitUntil([&] { return accepted[0]->BytesToSend() > 0; }));
    const int before = net::SocketControl::LingeringCount();
    accepted[0]->Abort();
    EXPECT_EQ(accepted[0]->State(), net::StateClosed);
    EXPECT_EQ(accepted[0]->BytesToSend(), 0);
    EXPECT_EQ(net::SocketControl::LingeringCount(), before);
    EXPECT_TRUE(waitUntil([&] {
        client->readAll();
        return client->state() == QAbstractSocket::UnconnectedState;
    }));
}

TEST_F(SocketControlTest, ArrivalIsRaisedInsideANestedWait) {
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    net::SocketControl& s = *accepted[0];
    QByteArrayList order;
    QObject::connect(&s, &net::SocketControl::DataArrival, [&](qint64) {
        QByteArray d = s.GetData();
        order << "in:" + d;
        if (d == "first") {
            client->write("second");
            client->flush();
            Delay(100);
        }
        order << "out:" + d;
    });
    client->write("first");
    ASSERT_TRUE(waitUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (QByteArrayList{"in:first", "in:second", "out:second", "out:first"}));
}

// Waits nest 32 deep and still take socket input; one level more takes none until they unwind.
// A handler that runs inside `depth` waits and waits once more is at wait depth + 1.
TEST_F(SocketControlTest, InputStopsBeyondThirtyTwoNestedWaits) {
    net::SetInputGate([] { return DelayDepth() <= 32; });
    struct Case {
        int depth;
        bool arrivesInside;
    };
    for (const Case c : {Case{31, true}, Case{32, false}}) {
        SCOPED_TRACE(c.depth);
        accepted.clear();
        auto client = connectClient();
        ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
        net::SocketControl& s = *accepted[0];
        int arrivals = 0;
        QObject::connect(&s, &net::SocketControl::DataArrival, [&](qint64) {
            s.GetData();
            ++arrivals;
        });
        int seenInside = -1;
        std::function<void()> nest = [&] {
            if (DelayDepth() == c.depth) {
                client->write("x");
                client->flush();
                // Timers still run at any depth; only socket input is held back. Input that is let
                // through is waited for until it comes; input held back, for 300 ms.
                QElapsedTimer t;
                t.start();
                while (arrivals == 0 && t.elapsed() < (c.arrivesInside ? kEventWaitMs : 300))
                    Delay(10);
                seenInside = arrivals;
                return;
            }
            QTimer::singleShot(0, nest);
            Delay(1);
        };
        QTimer::singleShot(0, nest);
        ASSERT_TRUE(waitUntil([&] { return seenInside >= 0; }));
        EXPECT_EQ(seenInside > 0, c.arrivesInside);
        EXPECT_TRUE(waitUntil([&] { return arrivals > 0; })) << "delivered once the waits unwind";
    }
    net::SetInputGate(nullptr);
}

} // namespace
