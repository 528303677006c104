// One camera command as it goes on the wire: the action it performs, the
// command byte that the camera's model and firmware use for that action,
// its payload and the length of the answer data it expects; plus the
// translation of the camera's answer status byte into a result.
//
// Firmware generations renumbered their command sets, so the byte of an
// action comes from a table keyed by model pair and firmware major version.
// A command whose action the camera's table lacks is not valid and must not
// be sent. The camera's request class wraps one of these: its command byte,
// payload, expected length and status judgement all come from here.
#ifndef TREVOKDRIVERCAMERACOMMAND_H
#define TREVOKDRIVERCAMERACOMMAND_H

#include "USBFirmwareVersion.h"
#include "USBModelPair.h"
#include "USBResult.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

class TrevokDriverDelaySettings;
class TrevokDriverProcessSettings;
class TrevokDriverTestMode;

class TrevokDriverCameraCommand
{
public:
    // Action numbers. Unnamed actions exist in the command tables but the
    // library does not send them.
    enum Action {
        Action0 = 0,
        SetProcessSettings = 1,
        SetDelaySettings = 2,
        Action3 = 3,
        Action4 = 4,
        SelectFlashPage = 5,
        SetTestMode = 6,
        Action7 = 7,
        Action8 = 8,
        SetBlockSize = 9,
        Action10 = 10,
        StopMeasurementAlternate = 11,
        StartMeasurement = 12,
        StopMeasurement = 13,
        Action14 = 14,
        Action15 = 15,
        Action16 = 16,
        ReadFlashPage = 17,
        Action18 = 18,  // reads the process-settings block back
        Action19 = 19,
        Action20 = 20,  // reads offset settings; no answer length is defined
        Action21 = 21,
        ReadSensorConfiguration = 22,
        Action23 = 23
    };
    static constexpr int ActionCount = 24;

    // A command without payload. It is valid when the model's table has the
    // action and its answer length is defined.
    TrevokDriverCameraCommand(const USBModelPair& model, const USBFirmwareVersion& firmware, int action);

    // Commands with their payloads encoded for the model and firmware.
    // Building the process-settings payload stores the integration-mode
    // rewrite into settings (see TrevokDriverProcessSettings::toBlock).
    static TrevokDriverCameraCommand setProcessSettings(const USBModelPair& model, const USBFirmwareVersion& firmware,
                                                        TrevokDriverProcessSettings& settings);
    static TrevokDriverCameraCommand setDelaySettings(const USBModelPair& model, const USBFirmwareVersion& firmware,
                                                      const TrevokDriverDelaySettings& settings);
    static TrevokDriverCameraCommand selectFlashPage(const USBModelPair& model, const USBFirmwareVersion& firmware,
                                                     quint16 pageNumber);
    static TrevokDriverCameraCommand setTestMode(const USBModelPair& model, const USBFirmwareVersion& firmware,
                                                 const TrevokDriverTestMode& testMode);
    static TrevokDriverCameraCommand setBlockSize(const USBModelPair& model, const USBFirmwareVersion& firmware,
                                                  quint32 blockSize);

    bool isValid() const { return m_valid; }
    int action() const { return m_action; }
    // 0 for a command that is not valid.
    quint8 commandByte() const { return m_commandByte; }
    const QByteArray& payload() const { return m_payload; }
    void setPayload(const QByteArray& payload) { m_payload = payload; }
    // 0 for a command that is not valid.
    int expectedAnswerLength() const { return m_expectedAnswerLength; }

    // The byte of an action for the model and firmware; empty when the
    // action is absent from the model's table or the model has no table for
    // this firmware.
    static std::optional<quint8> commandByteFor(const USBModelPair& model, const USBFirmwareVersion& firmware,
                                                int action);

    // The answer data length of an action; empty when none is defined.
    static std::optional<int> answerLengthFor(const USBModelPair& model, const USBFirmwareVersion& firmware,
                                              int action);

    // The result that an answer's status byte stands for.
    static USBResult statusResult(quint8 status);

private:
    int m_action;
    bool m_valid = false;
    quint8 m_commandByte = 0;
    int m_expectedAnswerLength = 0;
    QByteArray m_payload;
};

#endif
