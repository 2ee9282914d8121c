#pragma once

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <string>
#include <vector>

// Answers every message box with `answer` at once, without showing it, and
// keeps its text; other dialogs show as usual.
struct AnsweredMessages : wxModalDialogHook {
    explicit AnsweredMessages(int answer = wxID_OK) : answer(answer) { Register(); }
    ~AnsweredMessages() override { Unregister(); }
    int Enter(wxDialog *dialog) override {
        auto *box = dynamic_cast<wxMessageDialog *>(dialog);
        if (!box) return wxID_NONE;
        texts.push_back(box->GetMessage().utf8_string());
        return answer;
    }
    void Exit(wxDialog *) override {}
    int answer;
    std::vector<std::string> texts;
};
