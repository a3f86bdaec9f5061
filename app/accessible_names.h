// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a screen reader says of each control: a French name where the
// visible text says too little ("...", a picture, a bar) and a description
// of what the control does.

namespace vorlane::app {

struct Form1Ui;
struct ConversionRowUi;
struct ConversionsUi;

void NameForAssistiveTechnologies(const Form1Ui& ui);
void NameForAssistiveTechnologies(const ConversionRowUi& ui);
void NameForAssistiveTechnologies(const ConversionsUi& ui);

} // namespace vorlane::app
