#pragma once
// The compiled-in pictures of the program, under ":/pictures/<name in lower case>.png".

// Makes the pictures available; cheap, and safe to call any number of times.
void InitPictureResources();
