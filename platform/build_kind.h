#pragma once
// Which deliverable a unit serves. The program and the library differ in a handful of small
// points; the download data fixes this value when it is made and the units look it up.
enum class BuildKind { Program, Library };
