// The 802.11 reason and status codes, a table each.
#include "answers.h"

#include <algorithm>
#include <iterator>

namespace {

// IEEE Std 802.11-2020, Table 9-49. Numbers the standard reserves are
// left out. Where one number has a name for each frame it is sent in,
// the name joins them with '_' so that it stays one word on a line.
constexpr Ieee80211Code REASONS[] = {
	{1, "UNSPECIFIED_REASON", "Unspecified reason"},
	{2, "INVALID_AUTHENTICATION",
	 "Previous authentication no longer valid"},
	{3, "LEAVING_NETWORK_DEAUTH",
	 "Deauthenticated because sending STA is leaving (or has left) IBSS "
	 "or ESS"},
	{4, "REASON_INACTIVITY", "Disassociated due to inactivity"},
	{5, "NO_MORE_STAS",
	 "Disassociated because AP is unable to handle all currently "
	 "associated STAs"},
	{6, "INVALID_CLASS2_FRAME",
	 "Class 2 frame received from nonauthenticated STA"},
	{7, "INVALID_CLASS3_FRAME",
	 "Class 3 frame received from nonassociated STA"},
	{8, "LEAVING_NETWORK_DISASSOC",
	 "Disassociated because sending STA is leaving (or has left) BSS"},
	{9, "NOT_AUTHENTICATED",
	 "STA requesting (re)association is not authenticated with "
	 "responding STA"},
	{10, "UNACCEPTABLE_POWER_CAPABILITY",
	 "Disassociated because the information in the Power Capability "
	 "element is unacceptable"},
	{11, "UNACCEPTABLE_SUPPORTED_CHANNELS",
	 "Disassociated because the information in the Supported Channels "
	 "element is unacceptable"},
	{12, "BSS_TRANSITION_DISASSOC",
	 "Disassociated due to BSS transition management"},
	{13, "REASON_INVALID_ELEMENT",
	 "Invalid element, i.e., an element defined in this standard for "
	 "which the content is not valid"},
	{14, "MIC_FAILURE", "Message integrity code (MIC) failure"},
	{15, "4WAY_HANDSHAKE_TIMEOUT", "4-way handshake timeout"},
	{16, "GK_HANDSHAKE_TIMEOUT", "Group key handshake timeout"},
	{17, "HANDSHAKE_ELEMENT_MISMATCH",
	 "Element in 4-way handshake different from (Re)Association "
	 "Request/Probe Response/Beacon frame"},
	{18, "REASON_INVALID_GROUP_CIPHER", "Invalid group cipher"},
	{19, "REASON_INVALID_PAIRWISE_CIPHER", "Invalid pairwise cipher"},
	{20, "REASON_INVALID_AKMP", "Invalid AKMP"},
	{21, "UNSUPPORTED_RSNE_VERSION", "Unsupported RSNE version"},
	{22, "INVALID_RSNE_CAPABILITIES", "Invalid RSNE capabilities"},
	{23, "802_1_X_AUTH_FAILED", "IEEE 802.1X authentication failed"},
	{24, "REASON_CIPHER_OUT_OF_POLICY",
	 "Cipher suite rejected because of the security policy"},
	{25, "TDLS_PEER_UNREACHABLE",
	 "TDLS direct-link teardown due to TDLS peer STA unreachable via "
	 "the TDLS direct link"},
	{26, "TDLS_UNSPECIFIED_REASON",
	 "TDLS direct-link teardown for unspecified reason"},
	{27, "SSP_REQUESTED_DISASSOC",
	 "Disassociated because session terminated by SSP request"},
	{28, "NO_SSP_ROAMING_AGREEMENT",
	 "Disassociated because of lack of SSP roaming agreement"},
	{29, "BAD_CIPHER_OR_AKM",
	 "Requested service rejected because of SSP cipher suite or AKM "
	 "requirement"},
	{30, "NOT_AUTHORIZED_THIS_LOCATION",
	 "Requested service not authorized in this location"},
	{31, "SERVICE_CHANGE_PRECLUDES_TS",
	 "TS deleted because QoS AP lacks sufficient bandwidth for this QoS "
	 "STA due to a change in BSS service characteristics or operational "
	 "mode (e.g., an HT BSS change from 40 MHz channel to 20 MHz "
	 "channel)"},
	{32, "UNSPECIFIED_QOS_REASON",
	 "Disassociated for unspecified, QoS-related reason"},
	{33, "NOT_ENOUGH_BANDWIDTH",
	 "Disassociated because QoS AP lacks sufficient bandwidth for this "
	 "QoS STA"},
	{34, "MISSING_ACKS",
	 "Disassociated because excessive number of frames need to be "
	 "acknowledged, but are not acknowledged due to AP transmissions "
	 "and/or poor channel conditions"},
	{35, "EXCEEDED_TXOP",
	 "Disassociated because STA is transmitting outside the limits of "
	 "its TXOPs"},
	{36, "STA_LEAVING", "Requesting STA is leaving the BSS (or resetting)"},
	{37, "END_TS_END_BA_END_DLS",
	 "Requesting STA is no longer using the stream or session"},
	{38, "UNKNOWN_TS_UNKNOWN_BA",
	 "Requesting STA received frames using a mechanism for which a setup "
	 "has not been completed"},
	{39, "TIMEOUT", "Requested from peer STA due to timeout"},
	{45, "PEERKEY_MISMATCH",
	 "Peer STA does not support the requested cipher suite"},
	{46, "PEER_INITIATED",
	 "In a DLS Teardown frame: The teardown was initiated by the DLS "
	 "peer; in a Disassociation frame: Disassociated because authorized "
	 "access limit reached"},
	{47, "AP_INITIATED",
	 "In a DLS Teardown frame: The teardown was initiated by the AP; in "
	 "a Disassociation frame: Disassociated due to external service "
	 "requirements"},
	{48, "REASON_INVALID_FT_ACTION_FRAME_COUNT",
	 "Invalid FT Action frame count"},
	{49, "REASON_INVALID_PMKID",
	 "Invalid pairwise master key identifier (PMKID)"},
	{50, "REASON_INVALID_MDE", "Invalid MDE"},
	{51, "REASON_INVALID_FTE", "Invalid FTE"},
	{52, "MESH_PEERING_CANCELED",
	 "Mesh peering canceled for unknown reasons"},
	{53, "MESH_MAX_PEERS",
	 "The mesh STA has reached the supported maximum number of peer mesh "
	 "STAs"},
	{54, "MESH_CONFIGURATION_POLICY_VIOLATION",
	 "The received information violates the Mesh Configuration policy "
	 "configured in the mesh STA profile"},
	{55, "MESH_CLOSE_RCVD",
	 "The mesh STA has received a Mesh Peering Close frame requesting to "
	 "close the mesh peering"},
	{56, "MESH_MAX_RETRIES",
	 "The mesh STA has resent dot11MeshMaxRetries Mesh Peering Open "
	 "frames, without receiving a Mesh Peering Confirm frame"},
	{57, "MESH_CONFIRM_TIMEOUT",
	 "The confirmTimer for the mesh peering instance times out"},
	{58, "MESH_INVALID_GTK",
	 "The mesh STA fails to unwrap the GTK or the values in the wrapped "
	 "contents do not match"},
	{59, "MESH_INCONSISTENT_PARAMETERS",
	 "The mesh STA receives inconsistent information about the mesh "
	 "parameters between mesh peering Management frames"},
	{60, "MESH_INVALID_SECURITY_CAPABILITY",
	 "The mesh STA fails the authenticated mesh peering exchange because "
	 "due to failure in selecting either the pairwise ciphersuite or "
	 "group ciphersuite"},
	{61, "MESH_PATH_ERROR_NO_PROXY_INFORMATION",
	 "The mesh STA does not have proxy information for this external "
	 "destination"},
	{62, "MESH_PATH_ERROR_NO_FORWARDING_INFORMATION",
	 "The mesh STA does not have forwarding information for this "
	 "destination"},
	{63, "MESH_PATH_ERROR_DESTINATION_UNREACHABLE",
	 "The mesh STA determines that the link to the next hop of an active "
	 "path in its forwarding information is no longer usable"},
	{64, "MAC_ADDRESS_ALREADY_EXISTS_IN_MBSS",
	 "The Deauthentication frame was sent because the MAC address of "
	 "the STA already exists in the mesh BSS"},
	{65, "MESH_CHANNEL_SWITCH_REGULATORY_REQUIREMENTS",
	 "The mesh STA performs channel switch to meet regulatory "
	 "requirements"},
	{66, "MESH_CHANNEL_SWITCH_UNSPECIFIED",
	 "The mesh STA performs channel switching with unspecified reason"},
	{67, "TRANSMISSION_LINK_ESTABLISHMENT_FAILED",
	 "The transmission link establishment in alternative channel failed"},
	{68, "ALTERNATIVE_CHANNEL_OCCUPIED",
	 "The alternative channel is occupied"},
};

// IEEE Std 802.11-2020, Table 9-50; reserved numbers left out.
constexpr Ieee80211Code STATUSES[] = {
	{0, "SUCCESS", "Successful"},
	{1, "REFUSED_REASON_UNSPECIFIED", "Unspecified failure"},
	{2, "TDLS_REJECTED_ALTERNATIVE_PROVIDED",
	 "TDLS wakeup schedule rejected but alternative schedule provided"},
	{3, "TDLS_REJECTED", "TDLS wakeup schedule rejected"},
	{5, "SECURITY_DISABLED", "Security disabled"},
	{6, "UNACCEPTABLE_LIFETIME", "Unacceptable lifetime"},
	{7, "NOT_IN_SAME_BSS", "Not in same BSS"},
	{10, "REFUSED_CAPABILITIES_MISMATCH",
	 "Cannot support all requested capabilities in the Capability "
	 "Information field"},
	{11, "DENIED_NO_ASSOCIATION_EXISTS",
	 "Reassociation denied due to inability to confirm that association "
	 "exists"},
	{12, "DENIED_OTHER_REASON",
	 "Association denied due to reason outside the scope of this "
	 "standard"},
	{13, "UNSUPPORTED_AUTH_ALGORITHM",
	 "Responding STA does not support the specified authentication "
	 "algorithm"},
	{14, "TRANSACTION_SEQUENCE_ERROR",
	 "Received an Authentication frame with authentication transaction "
	 "sequence number out of expected sequence"},
	{15, "CHALLENGE_FAILURE",
	 "Authentication rejected because of challenge failure"},
	{16, "REJECTED_SEQUENCE_TIMEOUT",
	 "Authentication rejected due to timeout waiting for next frame in "
	 "sequence"},
	{17, "DENIED_NO_MORE_STAS",
	 "Association denied because AP is unable to handle additional "
	 "associated STAs"},
	{18, "REFUSED_BASIC_RATES_MISMATCH",
	 "Association denied due to requesting STA not supporting all of the "
	 "data rates in the BSSBasicRateSet parameter, the "
	 "BSSBasicHTMCSSet parameter, or the BSSBasicVHTMCSAndNSSSet "
	 "parameter"},
	{19, "DENIED_NO_SHORT_PREAMBLE_SUPPORT",
	 "Association denied due to requesting STA not supporting the short "
	 "preamble option"},
	{22, "REJECTED_SPECTRUM_MANAGEMENT_REQUIRED",
	 "Association request rejected because Spectrum Management "
	 "capability is required"},
	{23, "REJECTED_BAD_POWER_CAPABILITY",
	 "Association request rejected because the information in the Power "
	 "Capability element is unacceptable"},
	{24, "REJECTED_BAD_SUPPORTED_CHANNELS",
	 "Association request rejected because the information in the "
	 "Supported Channels element is unacceptable"},
	{25, "DENIED_NO_SHORT_SLOT_TIME_SUPPORT",
	 "Association denied due to requesting STA not supporting the Short "
	 "Slot Time option"},
	{27, "DENIED_NO_HT_SUPPORT",
	 "Association denied because the requesting STA does not support HT "
	 "features"},
	{28, "R0KH_UNREACHABLE", "R0KH unreachable"},
	{29, "DENIED_PCO_TIME_NOT_SUPPORTED",
	 "Association denied because the requesting STA does not support the "
	 "phased coexistence operation (PCO) transition time required by the "
	 "AP"},
	{30, "REFUSED_TEMPORARILY",
	 "Association request rejected temporarily; try again later"},
	{31, "ROBUST_MANAGEMENT_POLICY_VIOLATION",
	 "Robust management frame policy violation"},
	{32, "UNSPECIFIED_QOS_FAILURE", "Unspecified, QoS-related failure"},
	{33, "DENIED_INSUFFICIENT_BANDWIDTH",
	 "Association denied because QoS AP or PCP has insufficient "
	 "bandwidth to handle another QoS STA"},
	{34, "DENIED_POOR_CHANNEL_CONDITIONS",
	 "Association denied due to excessive frame loss rates and/or poor "
	 "conditions on current operating channel"},
	{35, "DENIED_QOS_NOT_SUPPORTED",
	 "Association (with QoS BSS) denied because the requesting STA does "
	 "not support the QoS facility"},
	{37, "REQUEST_DECLINED", "The request has been declined"},
	{38, "INVALID_PARAMETERS",
	 "The request has not been successful as one or more parameters "
	 "have invalid values"},
	{39, "REJECTED_WITH_SUGGESTED_CHANGES",
	 "The allocation or TS has not been created because the request "
	 "cannot be honored; however, a suggested TSPEC/DMG TSPEC is "
	 "provided so that the initiating STA can attempt to set another "
	 "allocation or TS with the suggested changes to the TSPEC/DMG "
	 "TSPEC"},
	{40, "STATUS_INVALID_ELEMENT",
	 "Invalid element, i.e., an element defined in this standard for "
	 "which the content is not valid"},
	{41, "STATUS_INVALID_GROUP_CIPHER", "Invalid group cipher"},
	{42, "STATUS_INVALID_PAIRWISE_CIPHER", "Invalid pairwise cipher"},
	{43, "STATUS_INVALID_AKMP", "Invalid AKMP"},
	{44, "UNSUPPORTED_RSNE_VERSION", "Unsupported RSNE version"},
	{45, "INVALID_RSNE_CAPABILITIES", "Invalid RSNE capabilities"},
	{46, "STATUS_CIPHER_OUT_OF_POLICY",
	 "Cipher suite rejected because of security policy"},
	{47, "REJECTED_FOR_DELAY_PERIOD",
	 "The TS or allocation has not been created; however, the HC or PCP "
	 "might be capable of creating a TS or allocation, in response to a "
	 "request, after the time indicated in the TS Delay element"},
	{48, "DLS_NOT_ALLOWED",
	 "Direct link is not allowed in the BSS by policy"},
	{49, "NOT_PRESENT",
	 "The Destination STA is not present within this BSS"},
	{50, "NOT_QOS_STA", "The Destination STA is not a QoS STA"},
	{51, "DENIED_LISTEN_INTERVAL_TOO_LARGE",
	 "Association denied because the listen interval is too large"},
	{52, "STATUS_INVALID_FT_ACTION_FRAME_COUNT",
	 "Invalid FT Action frame count"},
	{53, "STATUS_INVALID_PMKID",
	 "Invalid pairwise master key identifier (PMKID)"},
	{54, "STATUS_INVALID_MDE", "Invalid MDE"},
	{55, "STATUS_INVALID_FTE", "Invalid FTE"},
	{56, "REQUESTED_TCLAS_NOT_SUPPORTED_BY_AP",
	 "Requested TCLAS processing is not supported by the AP or PCP"},
	{57, "INSUFFICIENT_TCLAS_PROCESSING_RESOURCES",
	 "The AP or PCP has insufficient TCLAS processing resources to "
	 "satisfy the request"},
	{58, "TRY_ANOTHER_BSS",
	 "The TS has not been created because the request cannot be "
	 "honored; however, the HC or PCP suggests that the STA transition "
	 "to a different BSS to set up the TS"},
	{59, "GAS_ADVERTISEMENT_PROTOCOL_NOT_SUPPORTED",
	 "GAS Advertisement Protocol not supported"},
	{60, "NO_OUTSTANDING_GAS_REQUEST", "No outstanding GAS request"},
	{61, "GAS_RESPONSE_NOT_RECEIVED_FROM_SERVER",
	 "GAS Response not received from the Advertisement Server"},
	{62, "GAS_QUERY_TIMEOUT",
	 "STA timed out waiting for GAS Query Response"},
	{63, "GAS_QUERY_RESPONSE_TOO_LARGE",
	 "LARGE GAS Response is larger than query response length limit"},
	{64, "REJECTED_HOME_WITH_SUGGESTED_CHANGES",
	 "Request refused because home network does not support request"},
	{65, "SERVER_UNREACHABLE",
	 "Advertisement Server in the network is not currently reachable"},
	{67, "REJECTED_FOR_SSP_PERMISSIONS",
	 "Request refused due to permissions received via SSPN interface"},
	{68, "REFUSED_UNAUTHENTICATED_ACCESS_NOT_SUPPORTED",
	 "Request refused because the AP or PCP does not support "
	 "unauthenticated access"},
	{72, "INVALID_RSNE", "Invalid contents of RSNE"},
	{73, "U_APSD_COEXISTANCE_NOT_SUPPORTED",
	 "U-APSD coexistence is not supported"},
	{74, "COEXISTENCE_MODE_NOT_SUPPORTED",
	 "Requested U-APSD coexistence mode is not supported"},
	{75, "BAD_INTERVAL_WITH_U_APSD_COEXISTENCE",
	 "Requested interval/duration value cannot be supported with U-APSD "
	 "coexistence"},
	{76, "ANTI_CLOGGING_TOKEN_REQUIRED",
	 "Authentication is rejected because an anti-clogging token is "
	 "required"},
	{77, "UNSUPPORTED_FINITE_CYCLIC_GROUP",
	 "Authentication is rejected because the offered finite cyclic group "
	 "is not supported"},
	{78, "CANNOT_FIND_ALTERNATIVE_TBTT",
	 "The TBTT adjustment request has not been successful because the "
	 "STA could not find an alternative TBTT"},
	{79, "TRANSMISSION_FAILURE", "Transmission failure"},
	{80, "REQUESTED_TCLAS_NOT_SUPPORTED", "Requested TCLAS Not Supported"},
	{81, "TCLAS_RESOURCES_EXHAUSTED", "TCLAS Resources Exhausted"},
	{82, "REJECTED_WITH_SUGGESTED_BSS_TRANSITION",
	 "Rejected with Suggested BSS transition"},
	{83, "REJECT_WITH_SCHEDULE", "Reject with recommended schedule"},
	{84, "REJECT_NO_WAKEUP_SPECIFIED",
	 "Reject because no wakeup schedule specified"},
	{85, "SUCCESS_POWER_SAVE_MODE",
	 "Success, the destination STA is in power save mode"},
	{86, "PENDING_ADMITTING_FST_SESSION",
	 "FST pending, in process of admitting FST session"},
	{87, "PERFORMING_FST_NOW", "Performing FST now"},
	{88, "PENDING_GAP_IN_BA_WINDOW",
	 "FST pending, gap(s) in block ack window"},
	{89, "REJECT_U_PID_SETTING", "Reject because of the U-PID setting"},
	{92, "REFUSED_EXTERNAL_REASON",
	 "(Re)Association refused for some external reason"},
	{93, "REFUSED_AP_OUT_OF_MEMORY",
	 "(Re)Association refused because of memory limits at the AP"},
	{94, "REJECTED_EMERGENCY_SERVICES_NOT_SUPPORTED",
	 "(Re)Association refused because emergency services are not "
	 "supported at the AP"},
	{95, "QUERY_RESP_OUTSTANDING", "GAS query response not yet received"},
	{96, "REJECT_DSE_BAND",
	 "Reject since the request is for transition to a frequency band "
	 "subject to DSE procedures and FST Initiator is a dependent STA"},
	{97, "TCLAS_PROCESSING_TERMINATED",
	 "Requested TCLAS processing has been terminated by the AP"},
	{98, "TS_SCHEDULE_CONFLICT",
	 "The TS schedule conflicts with an existing schedule; an "
	 "alternative schedule is provided"},
	{99, "DENIED_WITH_SUGGESTED_BAND_AND_CHANNEL",
	 "The association has been denied; however, one or more Multi-band "
	 "elements are included that can be used by the receiving STA to "
	 "join the BSS"},
	{100, "MCCAOP_RESERVATION_CONFLICT",
	 "The request failed due to a reservation conflict"},
	{101, "MAF_LIMIT_EXCEEDED",
	 "The request failed due to exceeded MAF limit"},
	{102, "MCCA_TRACK_LIMIT_EXCEEDED",
	 "The request failed due to exceeded MCCA track limit"},
	{103, "DENIED_DUE_TO_SPECTRUM_MANAGEMENT",
	 "Association denied because the information in the Spectrum "
	 "Management field is unacceptable"},
	{104, "DENIED_VHT_NOT_SUPPORTED",
	 "Association denied because the requesting STA does not support VHT "
	 "features"},
	{105, "ENABLEMENT_DENIED", "Enablement denied"},
	{106, "RESTRICTION_FROM_AUTHORIZED_GDB",
	 "Enablement denied due to restriction from an authorized GDB"},
	{107, "AUTHORIZATION_DEENABLED", "Authorization deenabled"},
	{108, "ENERGY_LIMITED_OPERATION_NOT_SUPPORTED",
	 "Energy-limited operation is not supported"},
	{112, "FILS_AUTHENTICATION_FAILURE",
	 "Authentication failed due to FILS authentication failure"},
	{113, "UNKNOWN_AUTHENTICATION_SERVER",
	 "Authentication failed due to unknown Authentication Server"},
	{116, "DENIED_NOTIFICATION_PERIOD_ALLOCATION",
	 "Request denied due to the allocation of notification period"},
	{117, "DENIED_CHANNEL_SPLITTING",
	 "Request denied due to the request of channel splitting"},
	{118, "DENIED_ALLOCATION",
	 "Request denied due to the allocation request"},
	{119, "CMMG_FEATURES_NOT_SUPPORTED",
	 "Association denied because the requesting STA does not support "
	 "CMMG features"},
	{120, "GAS_FRAGMENT_NOT_AVAILABLE",
	 "The requested GAS fragment is not available"},
	{121, "SUCCESS_CAG_VERSIONS_MATCH",
	 "Success, the CAG Version provided by the requesting STA is the "
	 "same as the latest CAG Version provided by the relevant server"},
	{122, "GLK_NOT_AUTHORIZED",
	 "The STA is not authorized to use GLK per local policy"},
	{123, "UNKNOWN_PASSWORD_IDENTIFIER",
	 "Authentication rejected because the password identifier is "
	 "unknown"},
	{126, "SAE_HASH_TO_ELEMENT",
	 "SAE authentication uses direct hashing, instead of looping, to "
	 "obtain the PWE"},
	{128, "TCLAS_PROCESSING_TERMINATED_INSUFFICIENT_QOS",
	 "Requested TCLAS processing has been terminated by the AP due to "
	 "insufficient QoS capacity"},
	{129, "TCLAS_PROCESSING_TERMINATED_POLICY_CONFLICT",
	 "Requested TCLAS processing has been terminated by the AP due to "
	 "conflict with higher layer QoS policies"},
};

// Looks a code up by binary search, for either table: both are plain arrays of the same entry type
// and differ only in length. Taking the array by reference lets the compiler deduce N, so the
// length cannot drift from the table when rows are added or removed; a bare pointer would not
// compile here. The result points into the table itself, which lasts as long as the program, so
// callers neither free it nor copy it to keep it. Null means that the table has no row for the
// code.
template <size_t N>
const Ieee80211Code *find(const Ieee80211Code (&table)[N], int code)
{
	// One past the last row, and never read through. It serves twice: as the limit of the search
	// and, afterwards, as the sign that every row's code is below the one asked for.
	const Ieee80211Code *end = table + N;
	// Finds the first row whose code is not less than the one asked for. This relies on the rows
	// standing in ascending order of code: a row put in out of order could make the search miss it
	// or its neighbours, with no error to show for it. Of two rows with one number, only the first
	// could be returned. The comparison takes a row on the left and a bare number on the right,
	// the one order in which std::lower_bound calls it, so no dummy row has to be built for the
	// search.
	const Ieee80211Code *at = std::lower_bound(
		table, end, code,
		[](const Ieee80211Code &c, int n) { return c.code < n; });
	// The search lands on a neighbour when the code falls in a gap, so the row's own code must be
	// compared too. Among the reasons, 17 lands on row 17 and is returned; 40 lands on row 45, the
	// next one after 39, and gives null; 0 or a negative number lands on row 1 and gives null; 69
	// is above the last row, 68, and gives end. The test against end must come first, since
	// reading a code through end would be out of bounds.
	return at != end && at->code == code ? at : nullptr;
}

// Turns the result of a lookup into text that can be printed without a null check. Both name
// functions go through it, so a number without a row reads the same for reasons and statuses.
const char *name_or_reserved(const Ieee80211Code *c)
{
	// The fallback covers whatever find() did not match: a gap inside the table, a number past its
	// last row, or a negative one. It is a single word, like the names in the tables, so a line
	// split at spaces keeps its fields. It is in lower case where the tables' names use capitals,
	// so it cannot be mistaken for one of them. Table name or literal, the text has static
	// lifetime and is not the caller's to free.
	return c != nullptr ? c->name : "reserved";
}

} // namespace

// The whole row for a reason code, for callers that need the description as well as the name or
// must tell an unlisted number from a listed one. The result is null for an unlisted number, so
// check it before use; reason_name() is the form that needs no check.
const Ieee80211Code *reason_code(int code)
{
	// Reasons and statuses are numbered separately, so the choice of table decides the meaning: 17
	// is HANDSHAKE_ELEMENT_MISMATCH here but DENIED_NO_MORE_STAS among the statuses. The argument
	// is a plain int in both functions, so the compiler will not notice a code handed to the wrong
	// one.
	return find(REASONS, code);
}
// The counterpart of reason_code() for status codes, with the same null result for a number that
// has no row. A row being found does not mean that something failed: 0 is SUCCESS, and 85 and 121
// are described as successes too.
const Ieee80211Code *status_code(int code)
{
	// Zero is an ordinary key in this table and finds its first row, while the same 0 looked up
	// among the reasons gives null, as that table starts at 1. A caller must therefore not treat 0
	// as "no code" for both kinds alike.
	return find(STATUSES, code);
}
// The name alone, never null: 15 gives "4WAY_HANDSHAKE_TIMEOUT", and 40, which lies in the gap
// between 39 and 45, gives "reserved". The number is lost in that fallback, so a caller that wants
// to show which unlisted code it met must print the code itself.
const char *reason_name(int code)
{
	// Goes through reason_code() rather than searching by itself, so the name and the full row
	// cannot disagree about which numbers are listed.
	return name_or_reserved(reason_code(code));
}
// The name alone for a status, never null: 0 gives "SUCCESS", while 4, between rows 3 and 5, gives
// "reserved". A name does not always say which table it came from: UNSUPPORTED_RSNE_VERSION is
// status 44 and also reason 21, so output that mixes both kinds has to say which one it shows.
const char *status_name(int code)
{
	// The lookup may give null here, and name_or_reserved() is what takes care of it; reading the
	// name straight from the row would crash on an unlisted status.
	return name_or_reserved(status_code(code));
}

// Gives out the reasons as a whole, for callers that walk every row instead of looking up one
// code. The array is local to this source file, so this is how other files reach the full list.
// Rows come in ascending order of code.
Ieee80211Table reason_table()
{
	// The size is the number of rows, not the highest code: there are 63 rows, though the codes
	// run up to 68. A position is not a code either, as the first row, at index 0, holds code 1
	// and the row at index 39 holds 45. Use find() by way of reason_code() to go from a code to
	// its row.
	return {REASONS, std::size(REASONS)};
}
// The same view of the statuses, also in ascending order of code, which the binary search needs
// and a listing gets for free.
Ieee80211Table status_table()
{
	// std::size takes the count from the array's type at compile time, so a new row is included
	// without a second number to update. Index and code agree only for the first four rows, 0 to
	// 3; index 4 already holds code 5.
	return {STATUSES, std::size(STATUSES)};
}
