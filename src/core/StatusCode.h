// The status codes that asynchronous work reports a failure with (the
// MeasurementStatus code): one list, so that no two reporters pick the same
// number for different things. The exported layer never looks at them: it
// maps any failure to the one error code of the operation.
#ifndef STATUSCODE_H
#define STATUSCODE_H

namespace StatusCode {

enum Code : int {
    // A camera's data stream could not be decoded, or a calculation's camera
    // data do not agree at open time.
    StreamDecodingFailed = 2,
    // A calculation or result set failed on a scan set.
    CalculationFailed = 3,
    // The data socket of a camera or unit failed.
    CommunicationError = 4,
    // A command came back failed.
    CommandFailed = 5,
    // Nothing arrived in time, or the host fell behind the stream.
    TimedOut = 6
};

} // namespace StatusCode

#endif
