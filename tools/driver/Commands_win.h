#pragma once
// The driver's subcommands. Each takes the words after its name and returns the exit
// code; a Failure thrown from one is reported by main.
#include <windows.h>

#include <string>
#include <vector>

namespace zdriver {

using Args = std::vector<std::wstring>;

// The number at args[index] in seconds, or `fallback` when absent.
double TimeoutArg(const Args& args, std::size_t index, double fallback = 10.0);

int WaitWindow(const Args& args);
int WaitExit(const Args& args);
int Click(const Args& args);
int Close(const Args& args);
int RequestClose(const Args& args);
int Keys(const Args& args);

int WaitMessage(const Args& args);
int AnswerMessage(const Args& args);

int DialogInfo(const Args& args);
int DialogChoose(const Args& args);
int DialogAccept(const Args& args);
int DialogCancel(const Args& args);

int Labels(const Args& args);
int Bar(const Args& args);
int Geometry(const Args& args);
int Tree(const Args& args);

int Screenshot(const Args& args);
int Resources(const Args& args);

int TimeUpdate(const Args& args);
int Answering(const Args& args);
int CloseTimed(const Args& args);

// The open-file dialog's file name box.
HWND OpenDialogNameBox(HWND dialog);
int Resources(const Args& args);

}  // namespace zdriver
