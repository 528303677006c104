#include "USBPacketProtocolState.h"

namespace {

using Phase = USBPacketProtocolState::Phase;
using Event = USBPacketProtocolState::Event;

const USBPacketProtocolState::Machine::Step Steps[] = {
    {Phase::Stopped, Event::Start, Phase::Idle},
    {Phase::Idle, Event::Take, Phase::Writing},
    {Phase::Writing, Event::Written, Phase::Awaiting},
    // A raw request, or one whose write failed, has its result at once.
    {Phase::Writing, Event::Finish, Phase::Delivering},
    {Phase::Awaiting, Event::Finish, Phase::Delivering},
    {Phase::Delivering, Event::Delivered, Phase::Idle},
    {Phase::Idle, Event::Stop, Phase::Stopping},
    {Phase::Writing, Event::Stop, Phase::Stopping},
    {Phase::Awaiting, Event::Stop, Phase::Stopping},
    {Phase::Delivering, Event::Stop, Phase::Stopping},
    // The request taken before the stop is still written and delivered.
    {Phase::Stopping, Event::Written, Phase::Stopping},
    {Phase::Stopping, Event::Finish, Phase::Stopping},
    {Phase::Stopping, Event::Delivered, Phase::Stopping},
    // No socket, or a receive failure with nothing left to do.
    {Phase::Idle, Event::End, Phase::Stopped},
    // The socket went away under an awaited request.
    {Phase::Awaiting, Event::End, Phase::Stopped},
    {Phase::Stopping, Event::End, Phase::Stopped},
};

} // namespace

USBPacketProtocolState::USBPacketProtocolState() : m_machine(Phase::Stopped, Steps) {}

bool USBPacketProtocolState::next(Phase from, Event event, Phase* to)
{
    return Machine(from, Steps).next(from, event, to);
}
