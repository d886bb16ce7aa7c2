/*
 * Draws into a shown picture box and checks the picture's size and one pixel, then resizes the box
 * and expects one OnResized call and the next drawing in the new size.
 */
#include "TaviTestSupport.h"
#include "pages/ui/TaviPictureBox.h"

TEST(PictureBox, ShowsTheDrawingsMadeForItsSize) {
  TTaviPictureBox box;
  box.resize(220, 120);
  box.show();
  DrawMap(box, TDoubleImage(8, 8, 1.0), TByteMask(8, 8, 1), "map", 0, "nm", false);
  EXPECT_EQ(box.Picture().size(), QSize(220, 120));
  QImage shown = box.grab().toImage();
  EXPECT_EQ(shown.pixel(10, 30), QColor(0, 255, 0).rgb());  // a flat map in mid green
  int resized = 0;
  box.OnResized = [&] { ++resized; };
  box.resize(300, 200);
  EXPECT_EQ(resized, 1);
  ShowMessagePicture(box, "no PSF");
  EXPECT_EQ(box.Picture().size(), QSize(300, 200));
}
