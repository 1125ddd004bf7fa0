#pragma once
// Codes shared by the layers of the ZELK stack: operation results, frame types,
// link states and roles, events and indications, flag bits.
#include <cstdint>

namespace zelk::stack {

// Every stack operation answers with one byte.
inline constexpr uint8_t ZELK_OK_RES = 16;
inline constexpr uint8_t ZELK_FAILED_RES = 255;
inline constexpr uint8_t ZELK_TOO_LONG_RES = 254;
inline constexpr uint8_t ZELK_WRONG_RES = 245;
inline constexpr uint8_t ZELK_NOT_HANDLED_RES = 2;
inline constexpr uint8_t ZELK_NOTHING_RES = 0;

inline constexpr uint8_t ZELK_DEFAULT_OWN_ADDRESS = 1;
inline constexpr uint8_t ZELK_BROADCAST_ADDRESS = 15;
inline constexpr uint32_t ZELK_BAUD_RATE = 38400;

// Frame types: requests have bit 0x80 set, an answer carries the request's type
// with the high bit cleared.
inline constexpr uint8_t ZELK_FT_OFFER = 0x81;
inline constexpr uint8_t ZELK_FT_POLL = 0x82;
inline constexpr uint8_t ZELK_FT_SET_MODE = 0x83;
inline constexpr uint8_t ZELK_FT_PING = 0x84;
inline constexpr uint8_t ZELK_FT_STATION_LIST = 0x85;
inline constexpr uint8_t ZELK_FT_DATA = 0x86;
inline constexpr uint8_t ZELK_FT_STATUS = 0x87;
inline constexpr uint8_t ZELK_FT_RESET = 0x88;
inline constexpr uint8_t ZELK_FT_WAKE_UP = 0x89;
inline constexpr uint8_t ZELK_FT_WRONG_STATE = 9;
inline constexpr uint8_t ZELK_FT_UNKNOWN_TYPE = 10;
inline constexpr uint8_t ZELK_FT_UNKNOWN_MODE = 11;
inline constexpr uint8_t ZELK_FT_TOO_LONG = 12;
inline constexpr uint8_t ZELK_FT_NO_PAYLOAD = 13;
inline constexpr uint8_t ZELK_FT_SLEEP_REFUSED = 14;
inline constexpr uint8_t ZELK_FT_UNKNOWN_SENDER = 15;

// Link states; 0x16 appears only in mode requests (leave the update state).
inline constexpr uint8_t ZELK_STATE_SETUP = 0x11;
inline constexpr uint8_t ZELK_STATE_DISTURBED = 0x12;
inline constexpr uint8_t ZELK_STATE_NORMAL = 0x13;
inline constexpr uint8_t ZELK_STATE_SLEEP = 0x14;
inline constexpr uint8_t ZELK_STATE_UPDATE = 0x15;
inline constexpr uint8_t ZELK_MODE_LEAVE_UPDATE = 0x16;

// Roles.
inline constexpr uint8_t ZELK_ROLE_LISTEN = 0x21;
inline constexpr uint8_t ZELK_ROLE_MASTER = 0x22;
inline constexpr uint8_t ZELK_ROLE_ARBITER = 0x23;
inline constexpr uint8_t ZELK_ROLE_STANDBY = 0x24;

// Sequencer steps and results of the state, role and step functions.
inline constexpr uint8_t STEP_INIT = 0x40;
inline constexpr uint8_t STEP_A = 'A', STEP_B = 'B', STEP_C = 'C', STEP_D = 'D', STEP_E = 'E',
                         STEP_F = 'F', STEP_G = 'G', STEP_H = 'H';
inline constexpr uint8_t RESULT_STAY = 0;
inline constexpr uint8_t RESULT_ANSWERED = 0x81;
inline constexpr uint8_t RESULT_UNANSWERED = 0x82;
inline constexpr uint8_t RESULT_TO_SESSION = 0x83;

// Events (32-bit flags) and indications (below 0x100).
inline constexpr uint32_t ZELK_LINK_EVT = 0x100;
inline constexpr uint32_t ZELK_NET_EVT = 0x200;
inline constexpr uint32_t ZELK_NO_ANSWER_EVT = 0x400;
inline constexpr uint32_t ZELK_ANSWER_TOO_LONG_EVT = 0x800;
inline constexpr uint32_t ZELK_WRONG_STATE_EVT = 0x1000;
inline constexpr uint32_t ZELK_TOO_LONG_EVT = 0x2000;
inline constexpr uint32_t ZELK_NO_SESSION_EVT = 0x4000;
inline constexpr uint32_t ZELK_REJECTED_EVT = 0x8000;
inline constexpr uint32_t ZELK_UPDATE_NOT_STARTED_EVT = 0x20000;
inline constexpr uint32_t ZELK_NOT_ALLOWED_EVT = 0x40000;
inline constexpr uint32_t ZELK_RESET_DONE_EVT = 0x80000;
inline constexpr uint32_t ZELK_MODE_SET_EVT = 0x100000;
inline constexpr uint32_t ZELK_DEV_LST_CHANGED_EVT = 0x200000;
inline constexpr uint32_t ZELK_SID_NOT_ALLOWED_EVT = 0x400000;
inline constexpr uint32_t ZELK_RESTART_EVT = 0x800000;
inline constexpr uint32_t ZELK_REQ_FAILED_EVT = 0x1000000;
inline constexpr uint32_t ZELK_SID_UNKNOWN_EVT = 0x2000000;
inline constexpr uint32_t ZELK_UPDATE_LINK_EVT = 0x4000000;
inline constexpr uint32_t ZELK_STATE_EVT = 0x8000000;

inline constexpr uint8_t ZELK_STATE_IND = 1;
inline constexpr uint8_t ZELK_ROLE_IND = 2;
inline constexpr uint8_t ZELK_LINK_CTRL_IND = 4;
inline constexpr uint8_t ZELK_SESSION_CLOSED_IND = 8;
inline constexpr uint8_t ZELK_SESSION_OPENED_IND = 16;

// Events that the session layer sees first, then those for the application layer.
inline constexpr uint32_t SESSION_EVENT_MASK = 0x4183C00;
inline constexpr uint32_t APP_EVENT_MASK = 0x7FC00;

// Stack flags.
inline constexpr uint8_t SF_RUNNING = 0x01;
inline constexpr uint8_t SF_UPDATE_OPTION = 0x02;
inline constexpr uint8_t SF_RESERVED_OPTION = 0x04;
inline constexpr uint8_t SF_RESTART = 0x08;
inline constexpr uint8_t SF_SLEEP_PERMITTED = 0x10;
inline constexpr uint8_t SF_ASLEEP = 0x20;
inline constexpr uint8_t SF_REINIT = 0x40;
inline constexpr uint8_t SF_SETUP_ONLY = 0x80;

// Frame status bits.
inline constexpr uint8_t FS_TX_PENDING = 0x01;
inline constexpr uint8_t FS_ANSWER_WINDOW = 0x02;
inline constexpr uint8_t FS_EXPECT_ANSWER = 0x04;
inline constexpr uint8_t FS_HELD_REQUEST = 0x08;
inline constexpr uint8_t FS_RECEIVING = 0x10;
inline constexpr uint8_t FS_FRAME_WAITING = 0x20;
inline constexpr uint8_t FS_FRAME_IN_BUFFER = 0x40;
inline constexpr uint8_t FS_BAD_FRAME = 0x80;
inline constexpr uint8_t FS_TX_MARKS = 0x07;

// Link flags.
inline constexpr uint8_t LF_BUS_IDLE = 0x01;
inline constexpr uint8_t LF_TIME_READ = 0x02;
inline constexpr uint8_t LF_DISTURBED = 0x04;
inline constexpr uint8_t LF_NOT_NORMAL = 0x08;
inline constexpr uint8_t LF_FRAME_FOR_SEQ = 0x10;
inline constexpr uint8_t LF_TAKE_MASTER = 0x20;
inline constexpr uint8_t LF_LEFT_SETUP = 0x40;

// Link timer flags.
inline constexpr uint8_t TF_IDLE_750 = 0x01;
inline constexpr uint8_t TF_IDLE_550 = 0x02;
inline constexpr uint8_t TF_IDLE_200 = 0x08;
inline constexpr uint8_t TF_RESP_RUNNING = 0x10;
inline constexpr uint8_t TF_RESP_EXPIRED = 0x20;

// Station flags.
inline constexpr uint8_t ST_SEND_LIST = 0x01;
inline constexpr uint8_t ST_SILENT = 0x02;
inline constexpr uint8_t ST_CYCLIC_SET = 0x04;
inline constexpr uint8_t ST_CYCLIC_DUE = 0x08;
inline constexpr uint8_t ST_CYCLIC_SENT = 0x10;
inline constexpr uint8_t ST_SERVED = 0x20;
inline constexpr uint8_t ST_WANTS_SLEEP = 0x40;

// Control flags of the sequencers.
inline constexpr uint8_t CF_UPDATE_STARTED = 0x01;
inline constexpr uint8_t CF_NEW_MASTER = 0x02;
inline constexpr uint8_t CF_HELD_FOR_LISTENER = 0x04;
inline constexpr uint8_t CF_ROUND = 0x08;  // status-poll round / activity seen / list accepted
inline constexpr uint8_t CF_UNKNOWN_TO_PEER = 0x10;  // also: arbiter's sleep round
inline constexpr uint8_t CF_POLL_SENT = 0x20;
inline constexpr uint8_t CF_POLL_SILENT = 0x40;
inline constexpr uint8_t CF_STATUS_ANSWER = 0x80;

// Transmit and receive channel flags.
inline constexpr uint8_t CH_BUSY = 0x01;
inline constexpr uint8_t CH_READY = 0x02;
inline constexpr uint8_t CH_SENT = 0x04;
inline constexpr uint8_t CH_WANTS_BUS = 0x10;
inline constexpr uint8_t CH_KEEP_MASTER = 0x20;
inline constexpr uint8_t RXCH_WAITING = 0x20;

// Frame layout and buffer sizes.
inline constexpr uint8_t FRAME_START = 0xAA;
inline constexpr uint8_t FRAME_END = 0x02;
inline constexpr uint16_t RX_BUFFER_SIZE = 1035;
inline constexpr uint16_t LINK_BUFFER_SIZE = 26;
inline constexpr uint16_t FRAME_OVERHEAD = 8;
inline constexpr uint16_t PAYLOAD_OFFSET = 5;

// Own station values carried in status information and station lists.
inline constexpr uint8_t OWN_RANK = 2;
inline constexpr uint8_t OWN_BUFFER_UNITS = 32;
inline constexpr uint8_t OWN_AUX_CAPABILITY = 15;

// Little-endian numbers in messages.
inline uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t u32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace zelk::stack
