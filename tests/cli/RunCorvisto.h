// Runs the built Corvisto as a user runs it and collects what it prints and how it exits.
#pragma once

#include <string>
#include <vector>

struct CorvistoRun
{
    std::string Output;   // standard output
    std::string Error;    // standard error
    int ExitStatus = -1;  // the exit status, or -1 when it died by a signal
    int Signal = 0;       // the signal that ended it, if any
    std::vector<std::string> Lines() const;
};

struct CorvistoOptions
{
    // Called with the child's pid once it runs (e.g. to send it signals), on its own thread.
    void (*WhileRunning)(int Pid, void* Context) = nullptr;
    void* Context = nullptr;
    std::vector<std::string> Environment; // extra NAME=VALUE entries
};

CorvistoRun RunCorvisto(const std::vector<std::string>& Arguments, const CorvistoOptions& Options = {});

// The executable's directory, where it writes its files.
std::string CorvistoDirectory();

// The syntax text, line by line, as the tool prints it.
std::vector<std::string> SyntaxLines();
