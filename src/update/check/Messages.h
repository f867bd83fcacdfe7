/*
 * Wide-character constants for the update's messages and labels, inline so that all sources
 * including them share one definition.
 */
#pragma once
// The texts the user sees, to the letter.

namespace zendral::messages {

inline constexpr wchar_t LocateVersionFile[] = L"Please locate the version.txt file in the existing Zendral folder.";
inline constexpr wchar_t CannotFindZendral[] = L"Sorry I cant't find Zendral on your computer";
inline constexpr wchar_t ProblemGettingUpdates[] = L"hmm, I had a problem getting the updates contact Zendral ";
// Differs from FetchCouldNotConnect only in its final full stop and blank, so the two can't be
// merged without changing a shown text.
inline constexpr wchar_t CheckCouldNotConnect[] = L"Sorry could not connect to Zendral web site please check connection. ";
inline constexpr wchar_t UpToDate[] = L"You are up to date";
inline constexpr wchar_t FetchCouldNotConnect[] = L"Sorry could not connect to Zendral web site please check connection";
inline constexpr wchar_t UpdatesLoaded[] =
    L"Updates successfully loaded, click OK then Cancel to finish then close and restart Zendral to use the new updates";
inline constexpr wchar_t SignatureCheckFailed[] =
    L"The update on the Zendral web site failed its signature check; nothing was changed.";
// The closing blank belongs to the text: whatever is appended follows it directly, while
// CurrentVersion ends at its colon.
inline constexpr wchar_t Downloading[] = L"Downloading ";
inline constexpr wchar_t CurrentVersion[] = L"Current Version:";

}  // namespace zendral::messages
