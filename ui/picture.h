#pragma once

#include <QByteArrayView>
#include <QImage>

// The top-left `size` of a JPEG picture, decoded no further than it reaches:
// rows below it are never read and columns right of it never transformed.
// The same pixels as the whole picture decoded by Qt; a null image where the
// data is not a JPEG picture at least that large.
QImage JpegTopLeft(QByteArrayView jpeg, QSize size);
