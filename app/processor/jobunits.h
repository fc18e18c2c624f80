#pragma once
// The decoded units of a still job before it is rendered: the two files of a
// two-file still composed into the job's main picture, and the first unit
// taken as the main picture of jobs that merge nothing. GL-free.

struct RenderJob;

// Two-file stills (media types 9 and 10) with at least two units: the main
// unit's picture takes the first unit's size and type and is composed from the
// same regions of both units' pictures: top and bottom halves for the top and
// bottom layout, left and right halves side by side; any other layout gives a
// black picture. The unit list is then emptied. False when nothing was done.
bool composeStillPair(RenderJob& job);

// Still jobs other than exports that carry units: the first unit's picture
// becomes the main picture (the first unit is the main unit when the job has
// none) and the list is emptied, so only an export's burst and
// bracket merges see the units. False when nothing was done.
bool takeFirstUnit(RenderJob& job);
