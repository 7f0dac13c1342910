// The start route's content until the frame is built: the page's title.
export default function Home() {
  return <div className="tunivo-home">Tunivo</div>;
}
