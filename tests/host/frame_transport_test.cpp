// The byte-stream transport between the window and the tunnel helper: frames cut from a stream
// however it arrives, frames that are too long, and messengers talking over real pipes.
#include "channel/frame_codec.h"
#include "channel/method_channel.h"
#include "channel/stream_messenger.h"
#include "platform/posix/pipe_stream.h"

#include "ui_queue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace zarn::host::test {
namespace {

using channel::FrameReader;
using channel::MethodReply;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

TEST(FrameReader, FramesComeOutWholeAndInOrderHoweverTheStreamIsCut)
{
    // The empty frame must be delivered too, not swallowed. The 70000-byte one has a length that
    // does not fit in two bytes, so the upper half of the header counts as well.
    const std::vector<Bytes> frames{bytesOf("first"), Bytes{}, Bytes(70000, 0xAB), bytesOf("last")};
    Bytes stream;
    for (const Bytes &frame : frames) {
        const Bytes encoded = channel::encodeFrame(frame);
        stream.insert(stream.end(), encoded.begin(), encoded.end());
    }
    // The header is four bytes long. Pieces of 1 and 3 cut through it, 4 ends exactly behind the
    // first one, and 5 adds one payload byte. The last size hands over all 70025 bytes at once, so
    // a single feed has to deliver four frames.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{4096},
                                    stream.size()}) {
        FrameReader reader;
        std::vector<Bytes> seen;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            // The last piece is usually shorter: with 4096 the stream gives 17 full pieces and one
            // of 393 bytes.
            const auto piece = std::span(stream).subspan(at, std::min(chunk, stream.size() - at));
            ASSERT_TRUE(reader.feed(piece, [&](Bytes payload) { seen.push_back(std::move(payload)); }));
            // Only a cut exactly between frames leaves nothing held.
        }
        EXPECT_EQ(seen, frames) << "chunks of " << chunk;
        EXPECT_FALSE(reader.midFrame());
    }
}

TEST(FrameReader, AHeaderAnnouncingMoreThanTheLimitBreaksTheStream)
{
    // The limit is 4194304 bytes, so this is 4194305, or 00 40 00 01 in the header, most
    // significant byte first.
    const std::uint32_t tooLong = channel::kMaxFrameBytes + 1;
    const Bytes header{static_cast<std::uint8_t>(tooLong >> 24), static_cast<std::uint8_t>(tooLong >> 16),
                       static_cast<std::uint8_t>(tooLong >> 8), static_cast<std::uint8_t>(tooLong)};
    FrameReader reader;
    int frames = 0;
    // The header alone is enough for the refusal; the reader does not wait for a payload.
    EXPECT_FALSE(reader.feed(header, [&](Bytes) { ++frames; }));
    EXPECT_TRUE(reader.broken());
    // Nothing after it is trusted, not even a well-formed frame.
    EXPECT_FALSE(reader.feed(channel::encodeFrame(bytesOf("ok")), [&](Bytes) { ++frames; }));
    EXPECT_EQ(frames, 0);

    // The sending side refuses as well: it returns no bytes at all, whereas a valid empty frame
    // still has its header.
    EXPECT_TRUE(channel::encodeFrame(Bytes(channel::kMaxFrameBytes + 1)).empty());
    FrameReader atLimit;
    // The limit itself is still allowed.
    EXPECT_TRUE(atLimit.feed(channel::encodeFrame(Bytes(channel::kMaxFrameBytes)), [&](Bytes) { ++frames; }));
    EXPECT_EQ(frames, 1);
}

// One end of a pipe pair with a messenger on it, its bytes read by a thread, run on `ui`.
struct PipeEnd {
    // The descriptors are borrowed: the fixture opens and closes them. The callbacks hold `this`,
    // so a PipeEnd must stay where it was built, which is why the fixture keeps it behind a
    // pointer.
    PipeEnd(UiQueue &ui, int readFd, int writeFd)
        : writeFd(writeFd), messenger(ui.poster(), [writeFd](std::span<const std::uint8_t> frame) {
              return platform::writeAll(writeFd, frame);
          })
    {
        // Set before the reader exists, because its thread may report bytes or the end of the
        // stream as soon as it starts.
        messenger.setClosedHandler([this](const std::string &why) { closedWith = why; });
        reader = std::make_unique<platform::PipeReader>(
            readFd, [this](std::span<const std::uint8_t> bytes) { messenger.receive(bytes); },
            [this](const std::string &why) { messenger.close(why); });
    }

    int writeFd;
    channel::StreamMessenger messenger;
    // Declared after the messenger and so destroyed before it, since the reader's callbacks use
    // the messenger.
    std::unique_ptr<platform::PipeReader> reader;
    std::optional<std::string> closedWith;
};

class StreamMessengerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Index 0 is a pipe's reading end and index 1 its writing end. Each pipe is named for the
        // side that reads it, so A reads toA[0] and writes toB[1].
        ASSERT_EQ(::pipe2(toB, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(toA, O_CLOEXEC), 0);
        a = std::make_unique<PipeEnd>(ui, toA[0], toB[1]);
        b = std::make_unique<PipeEnd>(ui, toB[0], toA[1]);
    }
    void TearDown() override
    {
        // Both ends go before the descriptors are closed, because they still use these numbers,
        // and a closed number can be given out again by the system.
        a.reset();
        b.reset();
        for (int fd : {toA[0], toA[1], toB[0], toB[1]})
            if (fd >= 0)
                ::close(fd);
    }

    UiQueue ui;
    // The value -1 marks a descriptor that is not open, so TearDown passes over it if SetUp failed
    // halfway.
    int toA[2] = {-1, -1};
    int toB[2] = {-1, -1};
    std::unique_ptr<PipeEnd> a;
    std::unique_ptr<PipeEnd> b;
};

TEST_F(StreamMessengerTest, CallsAndRepliesCrossThePipesBothWays)
{
    channel::MethodChannel server{b->messenger, "echo"};
    server.setMethodCallHandler([](const channel::MethodCall &call, std::unique_ptr<channel::MethodResult> result) {
        if (call.method == "echo")
            result->success(call.arguments);
        else
            result->error("nope", "unknown " + call.method);
    });
    channel::MethodChannel client{a->messenger, "echo"};
    // B has no handler under this name, so the call must come back as not implemented instead of
    // staying unanswered.
    channel::MethodChannel elsewhere{a->messenger, "nobody-serves-this"};
    std::vector<MethodReply> replies;
    const std::string document(300000, 'x'); // larger than a pipe's buffer
    client.invokeMethod("echo", channel::EncodableMap{{"config", document}},
                        [&](MethodReply reply) { replies.push_back(reply); });
    client.invokeMethod("other", {}, [&](MethodReply reply) { replies.push_back(reply); });
    elsewhere.invokeMethod("echo", {}, [&](MethodReply reply) { replies.push_back(reply); });
    ASSERT_TRUE(ui.runUntil([&] { return replies.size() == 3; }));
    // The replies are compared by position: they have to arrive in the order of the calls, the
    // large one first.
    EXPECT_EQ(replies[0], MethodReply::success(channel::EncodableMap{{"config", document}}));
    EXPECT_EQ(replies[1], MethodReply::error("nope", "unknown other"));
    EXPECT_EQ(replies[2], MethodReply::notImplemented());
}

TEST_F(StreamMessengerTest, APeerThatClosesInTheMiddleOfAFrameEndsTheStream)
{
    channel::MethodChannel client{a->messenger, "echo"};
    std::vector<MethodReply> replies;
    client.invokeMethod("echo", {}, [&](MethodReply reply) { replies.push_back(reply); });
    // B's side of the conversation: half a frame, then gone.
    b.reset();
    // The frame is 4 + 14 = 18 bytes long. The 7 that are sent hold the whole header and "nev", so
    // the reader knows the length and is still waiting for 11 bytes.
    const Bytes frame = channel::encodeFrame(bytesOf("never finished"));
    ASSERT_TRUE(platform::writeAll(toA[1], std::span(frame).first(7)));
    ::close(toA[1]);
    // Keeps TearDown from closing the same number a second time.
    toA[1] = -1;
    ASSERT_TRUE(ui.runUntil([&] { return a->closedWith.has_value(); }));
    EXPECT_EQ(*a->closedWith, "the stream ended in the middle of a frame");
    // The call waiting for an answer is not left hanging; later ones are answered at once.
    EXPECT_EQ(replies, std::vector<MethodReply>{MethodReply::notImplemented()});
    // A call on a closed stream still gets its answer through the callback, so callers need no
    // separate path for it.
    client.invokeMethod("echo", {}, [&](MethodReply reply) { replies.push_back(reply); });
    ASSERT_TRUE(ui.runUntil([&] { return replies.size() == 2; }));
    EXPECT_EQ(replies.back(), MethodReply::notImplemented());
}

TEST_F(StreamMessengerTest, AnOversizedOrGarbledFrameEndsTheStreamWithItsReason)
{
    struct Case {
        Bytes bytes;
        std::string reason;
    };
    // The first row announces 4294967295 bytes and fails on its header alone. The second is framed
    // correctly and fails only when its payload is decoded.
    const std::vector<Case> cases{
        {Bytes{0xFF, 0xFF, 0xFF, 0xFF}, "a frame longer than 4194304 bytes"},
        {channel::encodeFrame(bytesOf("not a list")), "a frame that is not a message or a reply"},
    };
    for (const Case &c : cases) {
        // A closed stream does not recover, so each row needs new pipes and messengers. TearDown
        // has to come first, because SetUp overwrites the descriptors.
        TearDown();
        SetUp();
        // Written straight into the pipe A reads, past B's messenger, which would only send
        // well-formed frames.
        ASSERT_TRUE(platform::writeAll(toA[1], c.bytes));
        ASSERT_TRUE(ui.runUntil([&] { return a->closedWith.has_value(); }));
        EXPECT_EQ(*a->closedWith, c.reason);
    }
}

TEST(PipeStream, WritingToAPipeNobodyReadsFailsWithoutEndingTheProcess)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    const Bytes bytes = bytesOf("anyone?");
    // Writing to a pipe without a reader raises SIGPIPE, which ends the process by default.
    // writeAll has to report false instead, and reaching this check at all is half of the test.
    EXPECT_FALSE(platform::writeAll(fds[1], bytes));
    ::close(fds[1]);
}

} // namespace
} // namespace zarn::host::test
