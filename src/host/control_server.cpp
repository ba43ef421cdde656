#include "host/control_server.h"

#include "channel/stream_messenger.h"
#include "control/control_protocol.h"

#include <array>
#include <list>
#include <thread>

namespace zarn::host {

namespace {

// Peers served at once; one more is turned away at the door. A person runs a few at a time.
constexpr std::size_t kMaxPeers = 16;

struct Peer {
    std::shared_ptr<platform::LocalStream> stream;
    std::unique_ptr<channel::StreamMessenger> messenger;
    std::thread reader;
};

} // namespace

struct ControlServer::Impl : std::enable_shared_from_this<ControlServer::Impl> {
    Impl(platform::LocalListenerHandle listener, channel::BinaryMessenger &toApp, UiPost post)
        : listener(std::move(listener)), toApp(toApp), post(std::move(post))
    {}

    void acceptPeers()
    {
        const std::weak_ptr<Impl> weak = weak_from_this();
        while (platform::LocalStreamHandle handle = platform::acceptNext(*listener, nullptr)) {
            std::shared_ptr<platform::LocalStream> stream(handle.release(), platform::LocalStreamDeleter{});
            post([weak, stream] {
                if (const auto self = weak.lock())
                    self->open(stream);
            });
        }
    }

    // UI thread.
    void open(const std::shared_ptr<platform::LocalStream> &stream)
    {
        if (peers.size() >= kMaxPeers)
            return; // the stream closes with the last reference to it
        Peer &peer = peers.emplace_back();
        peer.stream = stream;
        peer.messenger =
            std::make_unique<channel::StreamMessenger>(post, [stream](std::span<const std::uint8_t> frame) {
                return platform::writeAll(*stream, frame);
            });
        // The control channel alone: any other name reaches no handler and is answered "not implemented".
        peer.messenger->setMessageHandler(
            control::kControlChannel,
            [this](const std::vector<std::uint8_t> &message, channel::BinaryReply reply) {
                toApp.send(control::kControlChannel, message, std::move(reply));
            });
        const std::weak_ptr<Impl> weak = weak_from_this();
        channel::StreamMessenger *messenger = peer.messenger.get();
        peer.messenger->setClosedHandler([this, weak, messenger](const std::string &) {
            // Not inside the messenger's own callback: the peer goes in a task of its own.
            post([weak, messenger] {
                if (const auto self = weak.lock())
                    self->close(messenger);
            });
        });
        peer.reader = std::thread([stream, messenger] {
            std::array<std::uint8_t, 16 * 1024> buffer{};
            while (true) {
                const platform::ReadOutcome read = platform::readSome(*stream, buffer, std::nullopt);
                if (read.status != platform::ReadStatus::bytes) {
                    messenger->close(read.status == platform::ReadStatus::failed ? read.why : std::string());
                    return;
                }
                messenger->receive(std::span(buffer.data(), read.count));
            }
        });
    }

    // UI thread.
    void close(const channel::StreamMessenger *messenger)
    {
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            if (it->messenger.get() != messenger)
                continue;
            it->reader.join(); // it has called close() and is on its way out
            peers.erase(it);
            return;
        }
    }

    void stop()
    {
        platform::stopAccepting(*listener);
        if (acceptor.joinable())
            acceptor.join();
        for (Peer &peer : peers)
            platform::interrupt(*peer.stream);
        for (Peer &peer : peers)
            if (peer.reader.joinable())
                peer.reader.join();
        peers.clear();
    }

    platform::LocalListenerHandle listener;
    channel::BinaryMessenger &toApp;
    UiPost post;
    std::thread acceptor;
    std::list<Peer> peers; // UI thread
};

ControlServer::ControlServer(platform::LocalListenerHandle listener, channel::BinaryMessenger &toApp,
                             UiPost post)
    : m_impl(std::make_shared<Impl>(std::move(listener), toApp, std::move(post)))
{
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->acceptPeers(); });
}

ControlServer::~ControlServer()
{
    m_impl->stop();
}

} // namespace zarn::host
