#include "TrevokDriverCameraStreamState.h"

namespace {

using Phase = TrevokDriverCameraStreamState::Phase;
using Event = TrevokDriverCameraStreamState::Event;

const TrevokDriverCameraStreamState::Machine::Step Steps[] = {
    {Phase::Closed, Event::Open, Phase::Opening},
    {Phase::Opening, Event::Started, Phase::Streaming},
    // A stream may end while its reader starts (its first records complete
    // a short background, or the reader fails at once).
    {Phase::Opening, Event::End, Phase::Closed},
    {Phase::Streaming, Event::End, Phase::Closed},
    // A stop waits for an opening stream to stream; a closed one may still
    // have a reader running, which the stop ends.
    {Phase::Closed, Event::Stop, Phase::Stopping},
    {Phase::Streaming, Event::Stop, Phase::Stopping},
    {Phase::Stopping, Event::Stopped, Phase::Closed},
};

} // namespace

TrevokDriverCameraStreamState::TrevokDriverCameraStreamState() : m_machine(Phase::Closed, Steps) {}

bool TrevokDriverCameraStreamState::next(Phase from, Event event, Phase* to)
{
    return Machine(from, Steps).next(from, event, to);
}
